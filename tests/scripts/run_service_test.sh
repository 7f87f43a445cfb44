#!/usr/bin/env bash
# scripts/run-service stops the service it started on every way out: Ctrl-C or TERM while it
# runs, a service that stopped or is stopping on its own, and a frozen one that never answers;
# and on the demo machine it makes, the DNS proxy starts, routes a matched name through the VPN
# gateway and gives the Windows DNS back at its stop.
# Runs in a network namespace of its own (the service binds the API's fixed port), and the
# script makes one more for each run. The demo's DNS servers (192.0.2.53, 198.51.100.53) are
# addresses on the loopback device of that innermost namespace, which has no other interface:
# a packet to them never leaves it, and nothing here is sent anywhere else.
# Usage: run_service_test.sh <bin folder>
set -uo pipefail
bin=${1:?bin folder}
root=$(cd "$(dirname "$0")/../.." && pwd)
ip link set lo up 2>/dev/null || true
# A window opens only where a case gives the demo a display: not from the caller's desktop.
unset DISPLAY WAYLAND_DISPLAY QT_QPA_PLATFORM
work=$(mktemp -d /tmp/vk-run-service-test.XXXXXX)
failures=0
pids_to_reap=()
finish() {
  # A script's own children first (the demo's DNS servers), should it not have ended them.
  for p in "${pids_to_reap[@]}"; do
    for child in $(ps -o pid= --ppid "$p" 2>/dev/null); do kill -KILL "$child" 2>/dev/null || true; done
    kill -KILL "$p" 2>/dev/null || true
  done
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
  # The simulated programs' waits pass a hundred times faster than on Windows, as in the other
  # tests; the script makes the rest of the machine.
  mkdir -p "$machine"
  echo '{"administrator": false, "elevationPolicy": "accept", "uiLanguage": "en-US", "timeScale": 0.01}' \
    >"$machine/machine.json"
  env VARDELKIN_WINSIM="$machine" "$@" "$root/scripts/run-service" "$bin" >"$machine.out" 2>&1 &
  script=$!
  pids_to_reap+=("$script")
  service=
  # The script makes the machine: a query before that would make a fresh default one first.
  for _ in $(seq 1 300); do grep -q "^simulated Windows machine:" "$machine.out" 2>/dev/null && break; sleep 0.1; done
  for _ in $(seq 1 200); do
    if [ "$(state_of "$machine")" = RUNNING ]; then service=$(pid_of "$machine"); break; fi
    sleep 0.1
  done
  [ -n "$service" ] && pids_to_reap+=("$service")
  for _ in $(seq 1 300); do grep -q "^running; press Ctrl-C to stop" "$machine.out" && break; sleep 0.1; done
}
wait_script() {  # the script's exit code, waiting at most 30 s (124 and a KILL after that)
  for _ in $(seq 1 300); do kill -0 "$script" 2>/dev/null || break; sleep 0.1; done
  if kill -0 "$script" 2>/dev/null; then
    echo "FAIL: run-service still runs after 30 s" >&2
    kill -KILL "$script" 2>/dev/null
    wait "$script"
    return 124
  fi
  wait "$script"
}
equals() { [ "$1" = "$2" ]; }
not() { ! "$@"; }
gone_soon() { for _ in $(seq 1 300); do not_alive "$1" && return 0; sleep 0.1; done; return 1; }

# The demo machine, then TERM while the service runs: a clean stop through the service manager.
launch term
check "service came up" test -n "$service"
in_demo() { VARDELKIN_WINSIM=$machine "$root/scripts/in-demo" "$@"; }
api() { in_demo curl -s --max-time 20 -H Content-Type:application/json -X "$1" "http://127.0.0.1:18754$2"; }
shown() { VARDELKIN_WINSIM=$machine "$bin/winsim" show; }
windows_dns() { shown | jq -c '[.network.adapters[] | {alias, dns}]'; }
host_route() { shown | jq -e --arg to "$1" --arg via "$2" \
  'any(.network.routes[]; .destination == $to and .prefixLength == 32 and .nextHop == $via)' >/dev/null; }
# The reply of GET <path> once the jq condition holds of it (polled in the demo network for at
# most a minute): one entry into the network for the whole wait.
await_api() {
  in_demo bash -c 'for _ in $(seq 1 600); do
      r=$(curl -s --max-time 20 "http://127.0.0.1:18754$1")
      jq -e "$2" >/dev/null 2>&1 <<<"$r" && break
      sleep 0.1
    done
    echo "$r"' _ "$1" "$2"
}
# The event of the name (each is stored just after its answer has left).
event_of() {
  await_api /dns-proxy/events "any(.events[]; .domain == \"$1\")" |
    jq -c --arg d "$1" 'first(.events[] | select(.domain == $d) | {matched, upstream})'
}
before=$(windows_dns)
check "demo: the service runs the machine-wide copy, as an installed one" equals \
  "$(VARDELKIN_WINSIM=$machine "$bin/winsim" service query VardelkinService | jq -r .binaryPathName)" \
  "$machine/C/ProgramData/Vardelkin/VardelkinService.exe --service"
# Installed by the program's own installation, so what the window says of the service is true:
# an automatic start, its names, its failure actions, and the tray autostart beside it.
check "demo: the service is installed as the program installs it" equals \
  "$(jq -c '.services[] | select(.name == "VardelkinService") |
    [.startType, .displayName, .description, .failureResetSeconds, [.failureActions[] | "\(.type)/\(.delayMs)"]]' \
    "$machine/services.json")" \
  '["auto","Vardelkin Service","Vardelkin service foundation",86400,["restart/5000","restart/10000","restart/30000"]]'
tray_autostart() { jq -e 'any(.. | objects | select(.name? == "Vardelkin"); .data | endswith("\" --tray"))' \
  "$machine/registry.json" >/dev/null; }
check "demo: ...with the tray autostart of its installation" tray_autostart
check "demo: the Windows DNS comes by DHCP from the router" equals \
  "$(shown | jq -c '[.network.adapters[] | select(.alias == "Ethernet") | .dns.ipv4.dhcpServers]')" '[["192.0.2.53"]]'
check "demo: the demo's configuration names its gateway and match DNS" equals \
  "$(api GET /config | jq -c '[.gateway, .match_dns]')" '["198.51.100.1","198.51.100.53"]'
check "demo: no DNS backup awaits a decision" equals "$(api GET /dns/backup/recovery | jq .required)" false
api POST /dns-proxy/start >/dev/null
proxy=$(await_api '/dns-proxy/status?fast=1' '.starting == false and .listen_mode != ""')
check "demo: the proxy runs on 127.0.0.1:53 ($(jq -c '{running, listen, last_error}' <<<"$proxy"))" equals \
  "$(jq -c '[.running, .listen]' <<<"$proxy")" '[true,"127.0.0.1:53"]'
check "demo: the Windows DNS points at the proxy" equals "$(api GET /dns-proxy/status | jq .system_dns_localhost)" true
check "demo: a matched name is answered through the proxy" equals \
  "$(in_demo dig +short +time=20 +tries=1 @127.0.0.1 www.youtube.com A)" 203.0.113.10
check "demo: its address has a host route through the VPN gateway" host_route 203.0.113.10 198.51.100.1
check "demo: the match DNS server answered it" equals "$(event_of www.youtube.com)" \
  '{"matched":true,"upstream":"198.51.100.53"}'
check "demo: another name is answered by the router's DNS" equals \
  "$(in_demo dig +short +time=20 +tries=1 @127.0.0.1 www.example.org A)" 203.0.113.20
check "demo: ...as an unmatched one" equals "$(event_of www.example.org)" '{"matched":false,"upstream":"192.0.2.53"}'
check "demo: ...whose address gets no route" not host_route 203.0.113.20 198.51.100.1
check "demo: the stop confirms the restore" equals "$(api POST /dns-proxy/stop | jq .ok)" true
check "demo: the Windows DNS is back as it was" equals "$(windows_dns)" "$before"
# The demo's messenger: the service finds its connection to a public address, and routes it
# through the VPN gateway (an address of the simulated routing table only; nothing is sent).
messenger='C:\Program Files\Messenger\Messenger.exe'
check "demo: the messenger's public connection is a route candidate" equals \
  "$(api GET "/apps/connections?target=Messenger.exe" |
    jq -c '[.connections[] | select(.route_candidate) | "\(.exe_path) \(.remote_address):\(.remote_port)"]')" \
  "$(jq -nc --arg m "$messenger" '[$m + " 203.0.113.40:443"]')"
api POST "/apps/routes/apply?target=Messenger.exe" >/dev/null
check "demo: ...and gets its host route through the VPN gateway" host_route 203.0.113.40 198.51.100.1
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
check "GUI: the window runs from its installed place, not from the build" equals \
  "$(readlink "/proc/$gui/exe")" "$machine/C/Program Files/Vardelkin/Vardelkin.exe"
# The demo's rules server: the banner names it and its password, its authority file is the
# run's own, and only a client told of that file trusts it.
rules_url=$(sed -n 's/^rules and update server: *\(https:[^ ]*\) .*/\1/p' "$machine.out")
ca=$(tr '\0' '\n' <"/proc/$service/environ" | sed -n 's/^VARDELKIN_RULES_SERVER_CA_FILE=//p')
check "rules server: the banner names it on loopback" grep -q '^https://127\.0\.0\.1:[0-9]*/' <<<"$rules_url"
check "rules server: the banner prints the administrator password" \
  grep -q "administrator password: [0-9a-f]\{12\})" "$machine.out"
check "rules server: its authority is the run's own, in the machine's folder" test -f "$ca" -a "${ca#"$machine"/}" != "$ca"
check "rules server: the service was told to trust it" test -n "$ca"
check "rules server: a client told of the authority reaches it" \
  in_demo curl -s -o /dev/null --max-time 20 --cacert "$ca" "$rules_url?action=common-history"
check "rules server: nothing else trusts it" not in_demo curl -s -o /dev/null --max-time 20 "$rules_url?action=common-history"
synced="Доменные правила синхронизированы: .* version=v-2"
for _ in $(seq 1 600); do grep -q "$synced" "$gui_log" 2>/dev/null && break; sleep 0.1; done
check "rules server: the window's start registered and took the common list's version" grep -q "$synced" "$gui_log"
check "rules server: the window's log names the server it uses" grep -q "Domain rules API: ${rules_url%/*}.\?$" "$gui_log"
# The window's own service actions leave the demo running: a stop (as the service page's does
# through the service manager) and a start again.
VARDELKIN_WINSIM=$machine "$bin/winsim" service control VardelkinService 1 >/dev/null
for _ in $(seq 1 300); do [ "$(state_of "$machine")" = STOPPED ] && break; sleep 0.1; done
sleep 3
check "GUI: a stop of the service leaves the demo running" alive "$script"
VARDELKIN_WINSIM=$machine "$bin/winsim" service start VardelkinService >/dev/null
for _ in $(seq 1 300); do [ "$(state_of "$machine")" = RUNNING ] && break; sleep 0.1; done
check "GUI: the service started again under the demo" equals "$(state_of "$machine")" RUNNING
service=$(pid_of "$machine")
pids_to_reap+=("$service")
# A process the demo's window started on its own (an elevated copy, say) ends with the demo.
in_demo sleep 600 &
stray=$!
pids_to_reap+=("$stray")
kill -TERM "$script"
wait_script
check "GUI: closed on the way out" gone_soon "$gui"
check "GUI: the service stopped too" equals "$(state_of "$machine")" STOPPED
check "GUI: nothing the demo started is left" gone_soon "$stray"

# A service action hands the window over to an elevated copy, started before the first one
# ends: the demo runs on with the copy. Closing that window for good ends the demo, and the
# service with it.
launch closed QT_QPA_PLATFORM=offscreen
for _ in $(seq 1 300); do grep -q "^GUI:" "$machine.out" && break; sleep 0.1; done
gui=$(sed -n 's/^GUI: *process \([0-9]*\),.*/\1/p' "$machine.out")
[ -n "$gui" ] && pids_to_reap+=("$gui")
gui_log=$machine/C/Users/user/AppData/Local/Vardelkin/Vardelkin.log
windows_up() { [ "$(grep -c "Single-instance mutex" "$gui_log" 2>/dev/null)" -ge "$1" ]; }
for _ in $(seq 1 300); do windows_up 1 && break; sleep 0.1; done
in_demo env QT_QPA_PLATFORM=offscreen VARDELKIN_WINSIM_ELEVATED=1 ProgramData="$machine/C/ProgramData" \
  LOCALAPPDATA="$machine/C/Users/user/AppData/Local" \
  "$machine/C/Program Files/Vardelkin/Vardelkin.exe" --elevated-gui --pending-action=start-service \
  >"$machine.copy.out" 2>&1 &
pids_to_reap+=("$!")
for _ in $(seq 1 300); do grep -q "existing GUI mutex" "$machine.copy.out" && break; sleep 0.1; done
kill -TERM "$gui"
for _ in $(seq 1 600); do windows_up 2 && break; sleep 0.1; done
check "hand-over: the elevated copy took the window over" windows_up 2
copy=
for p in $(pgrep -f -- "--elevated-gui --pending-action=start-service"); do
  [ "/proc/$p/exe" -ef "$machine/C/Program Files/Vardelkin/Vardelkin.exe" ] && copy=$p
done
[ -n "$copy" ] && pids_to_reap+=("$copy")
check "hand-over: the copy runs" test -n "$copy"
sleep 3
check "hand-over: the demo runs on with the copy" alive "$script"
kill -TERM "$copy"
wait_script
code=$?
check "closed window: the demo ends with 0 (got $code)" equals "$code" 0
check "closed window: the service stopped" equals "$(state_of "$machine")" STOPPED

# Without a display no window is tried.
launch nogui DISPLAY= WAYLAND_DISPLAY= QT_QPA_PLATFORM=
for _ in $(seq 1 300); do grep -q "^GUI:" "$machine.out" && break; sleep 0.1; done
check "no display: said so" grep -q "GUI: *not started (no display" "$machine.out"
kill -TERM "$script"
wait_script

[ "$failures" -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
