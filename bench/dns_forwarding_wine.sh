#!/usr/bin/env bash
# The proxy's forwarding speed in the Windows build under wine beside the Linux build, in one run
# on loopback: dnsperf against the proxy bench server of each build (the service's I/O shape for
# its two threads, forwarding to one fake upstream), the servers taking turns in rounds. Prints
# each round's rates and a table with the ratio wine/linux per outstanding count. Further shapes
# of the Windows build show why it serves its socket as it does.
#
#   bench/dns_forwarding_wine.sh
#
# Settings (environment):
#   BENCH_SECONDS=6           time per server and outstanding count (dnsperf -l), in rounds
#   BENCH_ROUNDS=3            rounds per count
#   BENCH_OUTSTANDING="1 32 256"  dnsperf -q values
#   BENCH_CLIENTS=4           dnsperf -c
#   BENCH_SHAPES=1            also the Windows build with one read per lane and with one thread,
#                             and the Linux build on one context that both threads run
#   BENCH_NO_BUILD=1          skip the builds (use build/bench and build/mingw as they are)
#
# Safety: everything runs in a private network namespace holding only "lo" (unshare -n), wine's
# server included (a prefix of its own, started inside and ended at the end), so no packet can
# leave the machine; every address is 127.0.0.1.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BENCH_BUILD_DIR:-$ROOT/build/bench}
MINGW=${BENCH_MINGW_DIR:-$ROOT/build/mingw}
RUN_SECONDS=${BENCH_SECONDS:-6}
ROUNDS=${BENCH_ROUNDS:-3}
OUTSTANDING=${BENCH_OUTSTANDING:-"1 32 256"}
CLIENTS=${BENCH_CLIENTS:-4}
HOST=127.0.0.1
PORT_UPSTREAM=15453

die() {
  echo "dns_forwarding_wine: $*" >&2
  exit 1
}
# shellcheck source=bench/private_netns.sh
source "$ROOT/bench/private_netns.sh"

WINE=/usr/lib/wine/wine64
[[ -x $WINE ]] || WINE=$(command -v wine64 || true)
WINESERVER=/usr/lib/wine/wineserver64
[[ -x $WINESERVER ]] || WINESERVER=$(command -v wineserver64 || command -v wineserver || true)

if [[ ${1:-} != --inner ]]; then
  [[ $ROUNDS =~ ^[0-9]+$ ]] && ((ROUNDS >= 1 && ROUNDS <= 20)) || die "BENCH_ROUNDS wants 1..20"
  for tool in dnsperf taskset timeout; do command -v "$tool" >/dev/null || die "$tool is missing"; done
  [[ -n $WINE && -n $WINESERVER ]] || die "wine64 is missing"
  if [[ ${BENCH_NO_BUILD:-0} != 1 ]]; then
    [[ -f $MINGW/build.ninja ]] || cmake --preset mingw -S "$ROOT" >/dev/null
    cmake --build "$MINGW" --target dns_proxy_bench_server
  fi
  [[ -f $MINGW/bin/dns_proxy_bench_server.exe ]] || die "the Windows bench server is not built in $MINGW"
  build_bench_and_enter "${BASH_SOURCE[0]}" "$BUILD" dns_proxy_bench_server fake_upstream_server
fi

MODE=${2:-netns}
check_private_netns "$MODE" "$HOST"

WORK=$(mktemp -d /tmp/vk-dns-wine.XXXXXX)
export WINEPREFIX=$MINGW/bench-wineprefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=;winemenubuilder.exe=d"
PIDS=()
cleanup() {
  end_processes "${PIDS[@]}"
  "$WINESERVER" -k 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

CORES=$(nproc)
if ((CORES >= 8)); then
  CPU_SUT=0-1 CPU_UPSTREAM=2-3 CPU_LOAD=4-7
elif ((CORES >= 4)); then
  CPU_SUT=0 CPU_UPSTREAM=1 CPU_LOAD=2-$((CORES - 1))
else
  CPU_SUT=0-$((CORES - 1)) CPU_UPSTREAM=$CPU_SUT CPU_LOAD=$CPU_SUT
fi

for i in $(seq 0 9999); do echo "name$i.bench.test A"; done >"$WORK/queries.txt"
echo "probe.bench.test A" >"$WORK/probe.txt"

wait_ready() {
  local port=$1 pid=$2
  for _ in $(seq 300); do
    kill -0 "$pid" 2>/dev/null || die "the server for port $port exited: $(tail -3 "$WORK"/*-"$port".log 2>/dev/null)"
    if dnsperf -s "$HOST" -p "$port" -d "$WORK/probe.txt" -n 1 -t 1 2>/dev/null | grep -q "Queries completed: *1 "; then
      return 0
    fi
    sleep 0.1
  done
  die "the server on port $port never answered"
}

# answered/s of one dnsperf run, appended to the server's sums for that count.
measure_round() {
  local name=$1 port=$2 q=$3 threads out
  threads=$((q < CLIENTS ? q : CLIENTS))
  out="$WORK/run.txt"
  timeout -k 5 $((RUN_SECONDS + 60)) taskset -c "$CPU_LOAD" dnsperf -s "$HOST" -p "$port" -d "$WORK/queries.txt" \
    -l "$(awk -v t="$RUN_SECONDS" -v r="$ROUNDS" 'BEGIN {v = t / r; printf "%.2f", v < 1 ? 1 : v}')" \
    -c "$CLIENTS" -T "$threads" -q "$q" >"$out" 2>&1 || die "dnsperf failed: $(tail -3 "$out")"
  local noerror runtime avg
  runtime=$(awk -F': *' '/Run time/ {print $2}' "$out")
  noerror=$(grep -o 'NOERROR [0-9]*' "$out" | awk '{print $2}')
  avg=$(awk '/Average Latency/ {print $4}' "$out")
  echo "${noerror:-0} ${runtime:-0} ${avg:-0}" >>"$WORK/sum-$name-$q.txt"
  awk -v n="${noerror:-0}" -v t="${runtime:-0}" 'BEGIN {if (t > 0) printf "%.0f", n / t; else print 0}'
}

echo "DNS forwarding, Windows build under wine beside the Linux build ($MODE namespace), $(date -u +%FT%TZ)"
echo "  $CORES cores, load $(cut -d' ' -f1-3 /proc/loadavg); servers on cores $CPU_SUT, upstream on $CPU_UPSTREAM, dnsperf on $CPU_LOAD"
echo "  tree: $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo '?')$(git -C "$ROOT" diff --quiet 2>/dev/null || echo ' with local changes'); $("$WINE" --version 2>/dev/null || echo wine)"

taskset -c "$CPU_UPSTREAM" "$BUILD/bin/fake_upstream_server" --listen "$HOST:$PORT_UPSTREAM" --threads 2 \
  >"$WORK/upstream.log" 2>&1 &
PIDS+=("$!")
wait_ready "$PORT_UPSTREAM" "$!"

# The prefix is made once, inside the namespace, with its server.
if [[ ! -f $WINEPREFIX/.vk-ready ]]; then
  mkdir -p "$WINEPREFIX"
  "$WINE" wineboot --init >/dev/null 2>&1 || true
  "$WINESERVER" --wait || true
  touch "$WINEPREFIX/.vk-ready"
fi
# One server for every wine process of the run, on the cores of the servers under test: it
# carries their socket calls.
taskset -c "$CPU_SUT" "$WINESERVER" -p

# SERVERS: "name port" in turn order; each server's arguments after the common ones.
SERVERS=()
port=15454
start_server() {
  local name=$1 kind=$2
  shift 2
  local args=(--listen "$HOST:$port" --upstream "$HOST:$PORT_UPSTREAM" --match-rule example.com "$@")
  if [[ $kind == linux ]]; then
    taskset -c "$CPU_SUT" "$BUILD/bin/dns_proxy_bench_server" "${args[@]}" >"$WORK/$name-$port.log" 2>&1 &
  else
    taskset -c "$CPU_SUT" "$WINE" "$MINGW/bin/dns_proxy_bench_server.exe" "${args[@]}" >"$WORK/$name-$port.log" 2>&1 &
  fi
  PIDS+=("$!")
  wait_ready "$port" "$!"
  echo "  $name: $(head -1 "$WORK/$name-$port.log" | sed 's/.*listening on [^ ]* //')"
  SERVERS+=("$name $port")
  port=$((port + 1))
}
start_server linux linux --threads 2
start_server wine wine --threads 2
if [[ ${BENCH_SHAPES:-1} == 1 ]]; then
  start_server wine-1read wine --threads 2 --reads 1
  start_server wine-1thread wine --threads 1
  start_server linux-shared linux --threads 2 --shared-context
fi

for q in $OUTSTANDING; do
  for ((r = 1; r <= ROUNDS; r++)); do
    line="  q=$q round $r:"
    for server in "${SERVERS[@]}"; do
      read -r name sport <<<"$server"
      line+=" $name $(measure_round "$name" "$sport" "$q")"
    done
    echo "$line answered/s"
  done
done

rate() { awk '{n += $1; t += $2} END {if (t > 0) printf "%.0f", n / t; else print 0}' "$WORK/sum-$1-$2.txt"; }
latency() { awk '{l += $3; c++} END {if (c > 0) printf "%.3f", l / c * 1000; else print 0}' "$WORK/sum-$1-$2.txt"; }
echo
echo "Results (answered = NOERROR replies per second over the rounds; avg ms: dnsperf's average latency)"
printf '%-14s %5s %11s %9s %10s\n' server q 'answered/s' 'avg ms' '/linux'
for q in $OUTSTANDING; do
  base=$(rate linux "$q")
  for server in "${SERVERS[@]}"; do
    read -r name _ <<<"$server"
    ans=$(rate "$name" "$q")
    printf '%-14s %5s %11s %9s %10s\n' "$name" "$q" "$ans" "$(latency "$name" "$q")" \
      "$(awk -v a="$ans" -v b="$base" 'BEGIN {if (b > 0) printf "%.2f", a / b; else print "-"}')"
  done
done
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
