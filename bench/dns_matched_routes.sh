#!/usr/bin/env bash
# Matched-query benchmark with host routes: the proxy's query road with its real route hooks
# (route.exe, ping.exe and the route choice answered by a fresh simulated machine), measuring
# matched queries whose routes already exist, matched queries that each need a new route, and
# unmatched queries on the same road as the baseline. The unmatched figure of the query-road
# benchmark (bench/dns_forwarding.sh) is the one to set beside these.
#
#   bench/dns_matched_routes.sh
#
# Settings (environment):
#   BENCH_SECONDS=5        time of each of the two timed kinds (unmatched, matched with routes)
#   BENCH_ROUNDS=5         the two take turns in this many rounds, so both meet the same load
#   BENCH_CLIENTS=4        closed-loop clients (one query in flight each)
#   BENCH_NEW_ROUTES=300   matched queries in the phase that adds a route per query
#   BENCH_NO_BUILD=1       skip the build (use what is in build/bench)
#
# Safety: every address is on loopback (the proxy, the fake upstream that is also the match
# DNS server, the simulated gateway 127.0.10.1); the stand-ins send nothing. The run happens
# in a private network namespace holding only "lo" when unshare allows it; otherwise the
# script refuses unless BENCH_HOST_NETNS=1.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BENCH_BUILD_DIR:-$ROOT/build/bench}

die() {
  echo "dns_matched_routes: $*" >&2
  exit 1
}
# shellcheck source=bench/private_netns.sh
source "$ROOT/bench/private_netns.sh"

if [[ ${1:-} != --inner ]]; then
  for tool in cmake ninja; do command -v "$tool" >/dev/null || die "$tool is missing"; done
  if [[ ${BENCH_NO_BUILD:-0} != 1 ]]; then
    cmake -S "$ROOT" -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVK_BUILD_GUI=OFF >/dev/null
    cmake --build "$BUILD" --target dns_matched_routes_bench winsim
  fi
  [[ -x $BUILD/bin/dns_matched_routes_bench && -x $BUILD/bin/winsim ]] || die "bench not built in $BUILD"
  enter_private_netns "${BASH_SOURCE[0]}"
fi

check_private_netns "${2:-netns}" 127.0.0.1

WORK=$(mktemp -d /tmp/vk-dns-matched-routes.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

echo "# matched queries with host routes ($(nproc) cores, ${BENCH_CLIENTS:-4} clients, simulated machine in $WORK)"
VARDELKIN_WINSIM="$WORK/machine" "$BUILD/bin/dns_matched_routes_bench" \
  --seconds "${BENCH_SECONDS:-5}" --clients "${BENCH_CLIENTS:-4}" --new-routes "${BENCH_NEW_ROUTES:-300}" \
  --rounds "${BENCH_ROUNDS:-5}"
