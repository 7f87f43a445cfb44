#!/usr/bin/env bash
# DNS forwarding benchmark, all in one run on loopback: dnsperf against the fake upstream alone
# (the ceiling: nothing forwards faster than its upstream answers), against the proxy's real
# query road forwarding to that upstream, and against dnsmasq and dnsdist forwarding to the same
# upstream, all servers running at once and taking turns in rounds. Prints each round's rates and
# one table with the ratios proxy/dnsmasq, proxy/dnsdist (one source port, its default, and 16
# ports) and proxy/upstream-alone.
#
#   bench/dns_forwarding.sh
#
# Settings (environment):
#   BENCH_SECONDS=10          throughput time per server and outstanding count (dnsperf -l), in rounds
#   BENCH_LATENCY_SECONDS=3   latency time per server and count (dnsperf -v, for the median and p99)
#   BENCH_ROUNDS=3            the servers take turns in this many rounds per count, so that the
#                             host's load meets them alike; their rounds add up to one row each
#   BENCH_OUTSTANDING="1 32 256"  dnsperf -q values
#   BENCH_CLIENTS=4           dnsperf -c
#   BENCH_PROXY_LANES="2 1"   proxy shapes: the socket read on N single-threaded io_contexts, one
#                             lane each; 2 is the service's shape, 1 shows what one thread does
#   BENCH_RT=auto             auto: real-time priority (chrt -f 1) for the servers and dnsperf
#                             when root, so builds in other sessions do not steal the pinned
#                             cores (nice cannot: the kernel schedules per session); 0: never
#   BENCH_NO_BUILD=1          skip the build (use what is in build/bench)
#
# Safety: the measured processes run in a private network namespace holding only "lo"
# (unshare -n), so no packet can leave the machine; every address is checked to be in
# 127.0.0.0/8 first, dnsmasq runs with --no-resolv --no-hosts, no configuration file and
# only the loopback upstream, and dnsdist with its security polling off, no cache and the
# loopback upstream as its one backend. Without a namespace the script refuses to run unless
# BENCH_HOST_NETNS=1 and every address routes over lo.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BENCH_BUILD_DIR:-$ROOT/build/bench}
RUN_SECONDS=${BENCH_SECONDS:-10}
LAT_SECONDS=${BENCH_LATENCY_SECONDS:-3}
ROUNDS=${BENCH_ROUNDS:-3}
if ! [[ $ROUNDS =~ ^[0-9]+$ ]] || ((ROUNDS < 1 || ROUNDS > 20)); then
  echo "dns_forwarding: BENCH_ROUNDS wants 1..20" >&2
  exit 1
fi
# dnsperf takes fractions of a second; a round is never shorter than one second.
ROUND_SECONDS=$(awk -v t="$RUN_SECONDS" -v r="$ROUNDS" 'BEGIN {v = t / r; printf "%.2f", v < 1 ? 1 : v}')
LAT_ROUND_SECONDS=$(awk -v t="$LAT_SECONDS" -v r="$ROUNDS" 'BEGIN {v = t / r; printf "%.2f", v < 1 ? 1 : v}')
# A dnsperf run that outlasts its time by this much is stopped and fails the benchmark.
DNSPERF_LIMIT=$(awk -v a="$ROUND_SECONDS" -v b="$LAT_ROUND_SECONDS" 'BEGIN {printf "%d", (a > b ? a : b) + 60}')
OUTSTANDING=${BENCH_OUTSTANDING:-"1 32 256"}
CLIENTS=${BENCH_CLIENTS:-4}
PROXY_LANES=${BENCH_PROXY_LANES:-"2 1"}
UPSTREAM_THREADS=${BENCH_UPSTREAM_THREADS:-2}
NAMES=10000
HOST=127.0.0.1
PORT_UPSTREAM=15353
PORT_PROXY=15354
PORT_DNSMASQ=15355
PORT_DNSDIST=15356
PORT_DNSDIST_PORTS=15357

die() {
  echo "dns_forwarding: $*" >&2
  exit 1
}
# shellcheck source=bench/private_netns.sh
source "$ROOT/bench/private_netns.sh"

is_loopback_v4() { [[ $1 =~ ^127\.[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,3}$ ]]; }

# ---------------------------------------------------------------- outside: check, build, isolate
if [[ ${1:-} != --inner ]]; then
  is_loopback_v4 "$HOST" || die "refusing: $HOST is outside 127.0.0.0/8"
  for tool in dnsperf dnsmasq dnsdist taskset timeout cmake ninja; do
    command -v "$tool" >/dev/null || die "$tool is missing (scripts/install-deps installs it)"
  done
  if [[ ${BENCH_NO_BUILD:-0} != 1 ]]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVK_BUILD_GUI=OFF >/dev/null
    cmake --build "$BUILD" --target dns_proxy_bench_server fake_upstream_server
  fi
  [[ -x $BUILD/bin/dns_proxy_bench_server && -x $BUILD/bin/fake_upstream_server ]] || die "servers not built in $BUILD"
  enter_private_netns "${BASH_SOURCE[0]}"
fi

# ---------------------------------------------------------------- inside the namespace
MODE=${2:-netns}
check_private_netns "$MODE" "$HOST"

WORK=$(mktemp -d /tmp/vk-dns-forwarding.XXXXXX)
PIDS=()
cleanup() {
  end_processes "${PIDS[@]}"
  PIDS=()
  rm -rf "$WORK"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Cores: the server under test, the upstream and dnsperf each on their own.
CORES=$(nproc)
if ((CORES >= 8)); then
  CPU_SUT=0-1 CPU_UPSTREAM=2-3 CPU_LOAD=4-7 PIN_NOTE="server under test on cores 0-1, upstream on 2-3, dnsperf on 4-7"
elif ((CORES >= 4)); then
  CPU_SUT=0 CPU_UPSTREAM=1 CPU_LOAD=2-$((CORES - 1))
  PIN_NOTE="server under test on core 0, upstream on 1, dnsperf on $CPU_LOAD"
else
  CPU_SUT=0-$((CORES - 1)) CPU_UPSTREAM=$CPU_SUT CPU_LOAD=$CPU_SUT
  PIN_NOTE="only $CORES cores: pinning is shared, servers, upstream and dnsperf all run on $CPU_SUT"
fi
PRIO=()
if [[ ${BENCH_RT:-auto} != 0 && $(id -u) == 0 ]] && command -v chrt >/dev/null; then
  PRIO=(chrt -f 1)
fi
# Command prefixes, not functions: a backgrounded function would leave $! naming a subshell
# instead of the server itself.
ON_SUT=("${PRIO[@]}" taskset -c "$CPU_SUT")
ON_UPSTREAM=("${PRIO[@]}" taskset -c "$CPU_UPSTREAM")
ON_LOAD=("${PRIO[@]}" taskset -c "$CPU_LOAD")

for i in $(seq 0 $((NAMES - 1))); do echo "name$i.bench.test A"; done >"$WORK/queries.txt"
echo "probe.bench.test A" >"$WORK/probe.txt"

# Waits until the server on $1 answers one query.
wait_ready() {
  local port=$1 pid=$2
  for _ in $(seq 100); do
    kill -0 "$pid" 2>/dev/null || die "the server for port $port exited"
    if dnsperf -s "$HOST" -p "$port" -d "$WORK/probe.txt" -n 1 -t 1 2>/dev/null | grep -q "Queries completed: *1 "; then
      return 0
    fi
    sleep 0.1
  done
  die "the server on port $port never answered"
}

# CPU seconds (user + system, in clock ticks) of a process with all its threads.
# cpu_ticks PID: "user system" clock ticks of the process's threads so far.
cpu_ticks() { awk '{u += $14; s += $15} END {print u + 0, s + 0}' /proc/"$1"/task/*/stat 2>/dev/null || echo 0 0; }

# Every server runs at once, each idle but for its own turn: for every outstanding count the
# servers take turns in $ROUNDS rounds, so that a change of the machine's load (other work on
# the host) meets them all alike. Per server and count the rounds add up to one row.
# measure_round NAME PORT PID Q SECONDS: one throughput run and one latency run, added to the
# server's sums for that count.
measure_round() {
  local name=$1 port=$2 pid=$3 q=$4 seconds=$5 threads out user0 sys0 user1 sys1
  threads=$((q < CLIENTS ? q : CLIENTS))
  out="$WORK/$name-$q.txt"
  read -r user0 sys0 <<<"$(cpu_ticks "$pid")"
  # The watch runs outside the pinning and the real-time class: a dnsperf whose threads spin at
  # that priority on all their cores (seen once) would keep a watcher beside them from running.
  timeout -k 5 "$DNSPERF_LIMIT" "${ON_LOAD[@]}" dnsperf -s "$HOST" -p "$port" -d "$WORK/queries.txt" \
    -l "$seconds" -c "$CLIENTS" -T "$threads" -q "$q" >"$out" 2>&1 || die "dnsperf failed: $(tail -3 "$out")"
  read -r user1 sys1 <<<"$(cpu_ticks "$pid")"
  timeout -k 5 "$DNSPERF_LIMIT" "${ON_LOAD[@]}" dnsperf -s "$HOST" -p "$port" -d "$WORK/queries.txt" \
    -l "$LAT_ROUND_SECONDS" -c "$CLIENTS" -T "$threads" -q "$q" -v >"$WORK/v.txt" 2>&1 || die "dnsperf -v failed"
  awk '$1 == ">" && $2 == "NOERROR" {print $NF}' "$WORK/v.txt" >>"$WORK/lat-$name-$q.txt"
  local completed noerror runtime avg
  completed=$(awk -F': *' '/Queries completed/ {split($2, a, " "); print a[1]}' "$out")
  runtime=$(awk -F': *' '/Run time/ {print $2}' "$out")
  noerror=$(grep -o 'NOERROR [0-9]*' "$out" | awk '{print $2}')
  avg=$(awk '/Average Latency/ {print $4}' "$out")
  # completed noerror runtime latency-sum user-ticks system-ticks
  echo "${completed:-0} ${noerror:-0} ${runtime:-0} ${avg:-0} $((user1 - user0)) $((sys1 - sys0))" \
    >>"$WORK/sum-$name-$q.txt"
  awk -v n="${noerror:-0}" -v t="${runtime:-0}" 'BEGIN {if (t > 0) printf "%.0f", n / t; else print 0}'
}

# row NAME Q LOAD: the server's rounds at that count as one row of ROWS.
row() {
  local name=$1 q=$2 load=$3 hz pct
  hz=$(getconf CLK_TCK)
  pct=$(sort -g "$WORK/lat-$name-$q.txt" 2>/dev/null |
    awk '{a[NR] = $1} END {
      if (!NR) { print "- -"; exit }
      p99 = int(NR * 0.99); if (p99 < 1) p99 = 1
      printf "%.3f %.3f", a[int((NR + 1) / 2)] * 1000, a[p99] * 1000 }')
  # The CPU per reply, in user space and in the kernel, is what a faster road must lower when
  # the server under test is the one that runs out of CPU.
  awk -v name="$name" -v q="$q" -v pct="$pct" -v hz="$hz" -v load="$load" '
    {c += $1; n += $2; t += $3; l += $4 * $1; u += $5; s += $6}
    END {printf "%s %s %.0f %d %d %.3f %.3f %s %.0f %s %.2f %.2f\n", name, q, (t > 0 ? c / t : 0), c, n, t,
         (c > 0 ? l / c * 1000 : 0), pct, (t > 0 ? 100 * (u + s) / hz / t : 0), load,
         (c > 0 ? u / hz / c * 1e6 : 0), (c > 0 ? s / hz / c * 1e6 : 0)}' "$WORK/sum-$name-$q.txt"
}

stop_pid() {
  local pid=$1 rest=() p
  kill -TERM "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  for p in "${PIDS[@]}"; do [[ $p == "$pid" ]] || rest+=("$p"); done
  PIDS=("${rest[@]}")
}

echo "DNS forwarding benchmark ($MODE namespace), $(date -u +%FT%TZ), $CORES cores, load $(cut -d' ' -f1-3 /proc/loadavg)"
echo "  $PIN_NOTE; priority: ${PRIO[*]:-normal}"
echo "  dnsperf: -c $CLIENTS, $RUN_SECONDS s per server and count in $ROUNDS rounds (-v latency runs of $LAT_ROUND_SECONDS s a round), $NAMES unmatched names"
echo "  tree: $(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo '?')$(git -C "$ROOT" diff --quiet 2>/dev/null || echo ' with local changes')"

# SERVERS: "name port pid" of each server in its turn's order.
SERVERS=()
"${ON_UPSTREAM[@]}" "$BUILD/bin/fake_upstream_server" --listen "$HOST:$PORT_UPSTREAM" --threads "$UPSTREAM_THREADS" \
  >"$WORK/upstream.log" 2>&1 &
UPSTREAM_PID=$!
PIDS+=("$UPSTREAM_PID")
wait_ready "$PORT_UPSTREAM" "$UPSTREAM_PID"
echo "upstream alone: fake upstream, reflect, $UPSTREAM_THREADS threads"
SERVERS+=("upstream $PORT_UPSTREAM $UPSTREAM_PID")

port=$PORT_PROXY
PROXY_PIDS=()
for lanes in $PROXY_LANES; do
  [[ $lanes =~ ^[0-9]+$ ]] && ((lanes >= 1 && lanes <= 64)) || die "bad lane count $lanes (want 1..64)"
  echo "proxy-${lanes}lane: one socket on $lanes single-threaded io_context(s), forwarding to the upstream (port $port)"
  "${ON_SUT[@]}" "$BUILD/bin/dns_proxy_bench_server" --listen "$HOST:$port" \
    --upstream "$HOST:$PORT_UPSTREAM" --threads "$lanes" \
    --match-rule example.com \
    >"$WORK/proxy-${lanes}lane.log" 2>&1 &
  pid=$!
  PIDS+=("$pid")
  PROXY_PIDS+=("$pid ${lanes}lane")
  wait_ready "$port" "$pid"
  SERVERS+=("proxy-${lanes}lane $port $pid")
  port=$((port + 10))
done

echo "dnsmasq: forwarding to the upstream (no cache)"
"${ON_SUT[@]}" dnsmasq --no-daemon --no-resolv --no-hosts --conf-file=/dev/null --pid-file="$WORK/dnsmasq.pid" \
  --cache-size=0 --port="$PORT_DNSMASQ" --listen-address="$HOST" --bind-interfaces \
  --server="$HOST#$PORT_UPSTREAM" --dns-forward-max=1000 >"$WORK/dnsmasq.log" 2>&1 &
DNSMASQ_PID=$!
PIDS+=("$DNSMASQ_PID")
wait_ready "$PORT_DNSMASQ" "$DNSMASQ_PID"
SERVERS+=("dnsmasq $PORT_DNSMASQ $DNSMASQ_PID")

# One listener per core of the server under test (SO_REUSEPORT), as the proxy has one lane per
# core; the backend is marked up so that no health check decides the figures.
# start_dnsdist NAME PORT SOCKETS: SOCKETS source ports toward the backend. dnsdist's default is
# one; the proxy may not use one fixed port (a spoofed answer must guess the port too), and the
# upstream's threads share its port by the source's hash, so a second row shows dnsdist with
# many ports, as the proxy's pool has.
DNSDIST_THREADS=$(taskset -c "$CPU_SUT" nproc)
DNSDIST_PIDS=()
start_dnsdist() {
  local name=$1 port=$2 sockets=$3 pid
  {
    echo 'setSecurityPollSuffix("")'
    echo "setLocal(\"$HOST:$port\", {reusePort=true})"
    for ((i = 1; i < DNSDIST_THREADS; i++)); do echo "addLocal(\"$HOST:$port\", {reusePort=true})"; done
    echo "newServer({address=\"$HOST:$PORT_UPSTREAM\", sockets=$sockets}):setUp()"
  } >"$WORK/$name.conf"
  echo "$name: forwarding to the upstream (no cache, $DNSDIST_THREADS listener(s), $sockets source port(s))"
  "${ON_SUT[@]}" dnsdist --supervised --disable-syslog -C "$WORK/$name.conf" >"$WORK/$name.log" 2>&1 &
  pid=$!
  PIDS+=("$pid")
  DNSDIST_PIDS+=("$pid")
  wait_ready "$port" "$pid"
  SERVERS+=("$name $port $pid")
}
start_dnsdist dnsdist "$PORT_DNSDIST" 1
start_dnsdist dnsdist-16port "$PORT_DNSDIST_PORTS" 16

ROWS=()
ROUND_LINES=()
for q in $OUTSTANDING; do
  load=$(cut -d' ' -f1 /proc/loadavg)
  for ((r = 1; r <= ROUNDS; r++)); do
    line="  q=$q round $r:"
    for server in "${SERVERS[@]}"; do
      read -r name port pid <<<"$server"
      kill -0 "$pid" 2>/dev/null || die "$name exited"
      line+=" $name $(measure_round "$name" "$port" "$pid" "$q" "$ROUND_SECONDS")"
    done
    echo "$line answered/s"
    ROUND_LINES+=("$line")
  done
  for server in "${SERVERS[@]}"; do
    read -r name _ <<<"$server"
    ROWS+=("$(row "$name" "$q" "$load")")
  done
done

for entry in "${PROXY_PIDS[@]}"; do
  read -r pid config <<<"$entry"
  stop_pid "$pid"
  sed -n "s/^/    proxy-$config: /; /stopped\|upstream 127\|log:/p" "$WORK/proxy-$config.log"
done
stop_pid "$DNSMASQ_PID"
for pid in "${DNSDIST_PIDS[@]}"; do stop_pid "$pid"; done
stop_pid "$UPSTREAM_PID"
echo "  $(grep -o 'queries=[0-9]*' "$WORK/upstream.log" | sed 's/^/upstream answered /')"

# ---------------------------------------------------------------- the table
echo
echo "Results (answered = NOERROR replies per second; ratios on answered q/s, and on average latency at q=1;"
echo "usr and sys: the server's CPU per reply in user space and in the kernel, in microseconds)"
printf '%-14s %5s %11s %11s %11s %9s %9s %9s %6s %6s %6s %8s %8s %8s %8s %8s\n' server q 'replies/s' NOERROR 'answered/s' \
  'avg ms' 'p50 ms' 'p99 ms' cpu% usr sys '/dnsmasq' '/dnsdist' '/dd16p' '/upstrm' 'lat/dm'
lookup() { # lookup NAME Q FIELD
  local row
  for row in "${ROWS[@]}"; do
    read -r -a f <<<"$row"
    if [[ ${f[0]} == "$1" && ${f[1]} == "$2" ]]; then
      echo "${f[$3]}"
      return
    fi
  done
  echo ""
}
answered() { awk -v n="$(lookup "$1" "$2" 4)" -v t="$(lookup "$1" "$2" 5)" 'BEGIN {if (t > 0) printf "%.0f", n / t; else print 0}'; }
for row in "${ROWS[@]}"; do
  read -r name q qps _ noerror runtime avg p50 p99 cpu load usr sys <<<"$row"
  ans=$(answered "$name" "$q")
  vs_dm="" vs_dd="" vs_d16="" vs_up="" lat=""
  if [[ $name == proxy-* ]]; then
    vs_dm=$(awk -v a="$ans" -v b="$(answered dnsmasq "$q")" 'BEGIN {if (b > 0) printf "%.2f", a / b}')
    vs_dd=$(awk -v a="$ans" -v b="$(answered dnsdist "$q")" 'BEGIN {if (b > 0) printf "%.2f", a / b}')
    vs_d16=$(awk -v a="$ans" -v b="$(answered dnsdist-16port "$q")" 'BEGIN {if (b > 0) printf "%.2f", a / b}')
    vs_up=$(awk -v a="$ans" -v b="$(answered upstream "$q")" 'BEGIN {if (b > 0) printf "%.2f", a / b}')
    lat=$(awk -v a="$avg" -v b="$(lookup dnsmasq "$q" 6)" 'BEGIN {if (b > 0) printf "%.2f", a / b}')
  fi
  printf '%-14s %5s %11.0f %11s %11s %9.3f %9s %9s %6s %6s %6s %8s %8s %8s %8s %8s\n' "$name" "$q" "$qps" "$noerror" \
    "$ans" "$avg" "$p50" "$p99" "$cpu" "$usr" "$sys" "${vs_dm:--}" "${vs_dd:--}" "${vs_d16:--}" "${vs_up:--}" "${lat:--}"
done
# An overloaded proxy refuses what its queue cannot hold; what it still answers beside the
# refusals, against what it answers within its limits, shows whether refusing starves the slots.
for server in "${SERVERS[@]}"; do
  read -r name _ <<<"$server"
  [[ $name == proxy-* ]] || continue
  a32=$(answered "$name" 32)
  a256=$(answered "$name" 256)
  [[ -n $(lookup "$name" 32 0) && -n $(lookup "$name" 256 0) ]] || continue
  awk -v n="$name" -v a="$a256" -v b="$a32" -v r="$(lookup "$name" 256 2)" 'BEGIN {
    if (b > 0) printf "%s: answered/s at q=256 / at q=32: %.2f (%d / %d; replies/s at q=256: %.0f)\n", n, a / b, a, b, r }'
done
echo "load at the end: $(cut -d' ' -f1-3 /proc/loadavg)"
echo "note: at q=1 the q/s include dnsperf's own pacing (under load it falls far below 1/latency); compare latency there."
