#!/usr/bin/env bash
# The GUI's passive status pass against the real service: builds the benchmark, the service's
# executable and the simulated machine's stand-ins, makes a fresh simulated machine and runs the
# benchmark, which starts the service there and times the passes. Target: a passive pass
# (the 8 s poll) under 20 ms.
#
#   bench/gui_status_pass.sh
#
# Settings (environment):
#   BENCH_PASSES=300       timed passive passes
#   BENCH_NO_BUILD=1       skip the build (use what is in build/bench)
#
# Safety: the service's API takes 127.0.0.1:18754 and every address of the machine is on
# loopback; the run happens in a private network namespace holding only "lo" when unshare
# allows it; otherwise the script refuses unless BENCH_HOST_NETNS=1.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=${BENCH_BUILD_DIR:-$ROOT/build/bench}

die() {
  echo "gui_status_pass: $*" >&2
  exit 1
}
# shellcheck source=bench/private_netns.sh
source "$ROOT/bench/private_netns.sh"

if [[ ${1:-} != --inner ]]; then
  build_bench_and_enter "${BASH_SOURCE[0]}" "$BUILD" gui_status_pass_bench vardelkin winsim
fi

check_private_netns "${2:-netns}" 127.0.0.1

WORK=$(mktemp -d /tmp/vk-gui-status-pass.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

VARDELKIN_WINSIM="$WORK/machine" "$BUILD/bin/gui_status_pass_bench" --passes "${BENCH_PASSES:-300}"
