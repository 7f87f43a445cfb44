# Sourced by the benchmark scripts, which define die(). The measured processes run in a private
# network namespace holding only "lo", so no packet can leave the machine.

# enter_private_netns SCRIPT: runs SCRIPT again with "--inner netns" inside a new namespace
# (or with "--inner host" when BENCH_HOST_NETNS=1 and none can be made); never returns.
enter_private_netns() {
  local script=$1
  if unshare -n true 2>/dev/null; then
    exec unshare -n -- "$BASH" "$script" --inner netns
  elif unshare -rn true 2>/dev/null; then
    exec unshare -rn -- "$BASH" "$script" --inner netns
  elif [[ ${BENCH_HOST_NETNS:-0} == 1 ]]; then
    exec "$BASH" "$script" --inner host
  fi
  die "refusing: cannot make a private network namespace (unshare -n); BENCH_HOST_NETNS=1 runs in the host's"
}

# check_private_netns MODE HOST: inside the namespace, brings lo up and refuses any other
# interface; in either mode, refuses a HOST that does not route over lo.
check_private_netns() {
  local mode=$1 host=$2 others route
  if [[ $mode == netns ]]; then
    ip link set lo up
    others=$(ip -o link show | awk -F': ' '$2 != "lo" {print $2}')
    [[ -z $others ]] || die "refusing: the namespace has interfaces besides lo: $others"
  fi
  route=$(ip -o route get "$host" 2>/dev/null || true)
  [[ $route == *" dev lo "* ]] || die "refusing: $host does not route over lo ($route)"
}

# build_bench_and_enter SCRIPT BUILD TARGET...: unless BENCH_NO_BUILD=1, configures BUILD as a
# release build without the GUI and builds the targets; refuses when one is missing from
# BUILD/bin; then enter_private_netns SCRIPT.
build_bench_and_enter() {
  local script=$1 build=$2 tool target
  shift 2
  for tool in cmake ninja; do command -v "$tool" >/dev/null || die "$tool is missing"; done
  if [[ ${BENCH_NO_BUILD:-0} != 1 ]]; then
    cmake -S "$ROOT" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVK_BUILD_GUI=OFF >/dev/null
    cmake --build "$build" --target "$@"
  fi
  for target in "$@"; do
    [[ $target == vardelkin ]] && target=Vardelkin.exe
    [[ -x $build/bin/$target ]] || die "bench not built in $build: $target"
  done
  enter_private_netns "$script"
}

# end_processes PID...: TERM to each, then up to 5 s for it to end before KILL, and reaps it.
end_processes() {
  local pid
  for pid in "$@"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "$@"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
}
