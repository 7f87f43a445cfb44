#!/usr/bin/env bash
# scripts/run-service stops the service it started on every way out: Ctrl-C or TERM while it
# runs, a service that stopped or is stopping on its own, and a frozen one that never answers.
# Runs in a network namespace of its own (the service binds the API's fixed port).
# Usage: run_service_test.sh <bin folder>
set -uo pipefail
bin=${1:?bin folder}
root=$(cd "$(dirname "$0")/../.." && pwd)
ip link set lo up 2>/dev/null || true
work=$(mktemp -d /tmp/vk-run-service-test.XXXXXX)
failures=0
pids_to_reap=()
finish() {
  for p in "${pids_to_reap[@]}"; do kill -KILL "$p" 2>/dev/null || true; done
  rm -rf "$work"
}
trap finish EXIT

check() {  # check <what> <condition...>
  local what=$1
  shift
  if "$@"; then echo "ok: $what"; else echo "FAIL: $what" >&2; failures=$((failures + 1)); fi
}
state_of() { VARDELKIN_WINSIM=$1 "$bin/winsim" service query VardelkinService 2>/dev/null | jq -r .status.state; }
pid_of() { VARDELKIN_WINSIM=$1 "$bin/winsim" service query VardelkinService 2>/dev/null | jq -r .status.pid; }
alive() { [ -n "$1" ] && [ "$1" != 0 ] && kill -0 "$1" 2>/dev/null && ! grep -q '^State:.*Z' "/proc/$1/status" 2>/dev/null; }
not_alive() { ! alive "$1"; }

# Starts run-service on a fresh machine and waits until the service's process runs and the
# script has finished starting it (its start command returned; a stop before that fails the
# start instead); sets machine, script and service.
launch() {
  machine=$work/$1
  shift
  env VARDELKIN_WINSIM="$machine" "$@" "$root/scripts/run-service" "$bin" >"$machine.out" 2>&1 &
  script=$!
  pids_to_reap+=("$script")
  service=
  for _ in $(seq 1 200); do
    if [ "$(state_of "$machine")" = RUNNING ]; then service=$(pid_of "$machine"); break; fi
    sleep 0.1
  done
  [ -n "$service" ] && pids_to_reap+=("$service")
  for _ in $(seq 1 300); do grep -q "^running; press Ctrl-C to stop" "$machine.out" && break; sleep 0.1; done
}
wait_script() {  # the script's exit code, waiting at most 30 s
  for _ in $(seq 1 300); do kill -0 "$script" 2>/dev/null || break; sleep 0.1; done
  wait "$script"
}
equals() { [ "$1" = "$2" ]; }
gone_soon() { for _ in $(seq 1 300); do not_alive "$1" && return 0; sleep 0.1; done; return 1; }

# TERM while the service runs: a clean stop through the service manager.
launch term
check "service came up" test -n "$service"
kill -TERM "$script"
wait_script
code=$?
check "TERM: exit code 143 (got $code)" equals "$code" 143
check "TERM: record reads STOPPED" equals "$(state_of "$machine")" STOPPED
check "TERM: service process gone" gone_soon "$service"

# The service stops on its own (a Stop from elsewhere): the poll sees it, the script ends with
# 1 and nothing is left running.
launch external
VARDELKIN_WINSIM=$machine "$bin/winsim" service control VardelkinService 1 >/dev/null
wait_script
code=$?
check "external stop: exit code 1 (got $code)" equals "$code" 1
check "external stop: record reads STOPPED" equals "$(state_of "$machine")" STOPPED
check "external stop: service process gone" gone_soon "$service"

# A frozen service never reports: after the stop wait it is killed, and the script says so.
launch frozen VARDELKIN_RUN_STOP_WAIT=2
kill -STOP "$service"
kill -TERM "$script"
wait_script
code=$?
check "frozen: exit code 1 (got $code)" equals "$code" 1
check "frozen: service process killed" gone_soon "$service"
check "frozen: the kill is reported" grep -q "did not stop in 2s; killing process $service" "$machine.out"

# With a display (offscreen here) the window opens on the same machine and is closed on the way out.
launch gui QT_QPA_PLATFORM=offscreen
for _ in $(seq 1 300); do grep -q "^GUI:" "$machine.out" && break; sleep 0.1; done
gui=$(sed -n 's/^GUI: *process \([0-9]*\),.*/\1/p' "$machine.out")
[ -n "$gui" ] && pids_to_reap+=("$gui")
gui_log=$machine/C/Users/user/AppData/Local/Vardelkin/Vardelkin.log
for _ in $(seq 1 300); do grep -q "Single-instance mutex" "$gui_log" 2>/dev/null && break; sleep 0.1; done
check "GUI: its window came up on the machine" grep -q "Single-instance mutex" "$gui_log"
kill -TERM "$script"
wait_script
check "GUI: closed on the way out" gone_soon "$gui"
check "GUI: the service stopped too" equals "$(state_of "$machine")" STOPPED

# Without a display no window is tried.
launch nogui DISPLAY= WAYLAND_DISPLAY= QT_QPA_PLATFORM=
for _ in $(seq 1 300); do grep -q "^GUI:" "$machine.out" && break; sleep 0.1; done
check "no display: said so" grep -q "GUI: *not started (no display" "$machine.out"
kill -TERM "$script"
wait_script

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
