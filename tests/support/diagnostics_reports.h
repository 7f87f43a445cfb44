// A finished diagnostics report of a service with something to say in every part, for the
// report's codec, its text form and the benchmark. Its times are given in the local zone of
// the machine that runs the test, so their local display does not depend on that zone.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "base/time_format.h"
#include "dnsproxy/service_diagnostics_report.h"
#include "platform/environment.h"
#include "systemdns/dns_backup_test_records.h"

namespace vk::testing {

// The instant whose local wall-clock reading is the given one (away from a daylight-saving
// change).
inline std::chrono::system_clock::time_point localInstant(long long year, unsigned month, unsigned day, int hour,
                                                          int minute, int second) {
  // Treats the wanted wall-clock fields as if they were UTC, so the zone's offset still has to be
  // subtracted to reach the real instant.
  const auto asUTC = std::chrono::system_clock::time_point(
      std::chrono::seconds(daysFromCivil({year, month, day}) * 86400LL + hour * 3600LL + minute * 60LL + second));
  // The offset is asked for at an instant that is itself wrong by that offset, so it is only a
  // first guess. In a UTC+3 zone, 09:05:07 gives a guess of 10800 seconds and a candidate of
  // 06:05:07 UTC, which reads 09:05:07 locally.
  const long guess = platform::localUTCOffsetSeconds(asUTC);
  const auto t = asUTC - std::chrono::seconds(guess);
  const long offset = platform::localUTCOffsetSeconds(t);
  // A different offset at the candidate means the zone changed between the two instants, so the
  // second offset is applied to the original reading. The result is not checked a third time,
  // which is why times close to a change are ruled out.
  return offset == guess ? t : asUTC - std::chrono::seconds(offset);
}

// That instant as RFC 3339 with the local offset.
inline std::string localTimeText(long long year, unsigned month, unsigned day, int hour, int minute, int second) {
  const auto t = localInstant(year, month, day, hour, minute, second);
  // The offset is looked up at the resulting instant rather than the current one, so the text
  // carries the given wall-clock fields on every machine and only its offset suffix varies with
  // the zone.
  return formatRFC3339WithOffset(t, platform::localUTCOffsetSeconds(t));
}

inline ManagedAppRoute diagnosticsTestRoute(int n, const std::string& process) {
  ManagedAppRoute r;
  r.IP = "127.0.40." + std::to_string(n);
  r.Route = r.IP + "/32";
  r.Gateway = "127.0.10.1";
  r.Target = "C:\\Apps\\" + process;
  r.ProcessName = process;
  r.ExePath = "C:\\Apps\\" + process;
  r.RemotePort = 443;
  r.State = "active";
  // The only one of the three times with a fraction of a second, so cutting it to whole seconds
  // yields a different value.
  r.AddedAt = localInstant(2026, 2, 3, 8, 0, 0) + std::chrono::milliseconds(250);
  r.LastSeenAt = localInstant(2026, 2, 3, 9, 0, n);
  r.ExpiresAt = localInstant(2026, 2, 3, 10, 0, n);
  r.AddCount = n;
  r.LastResult = "added";
  return r;
}

// Each section is filled in place through a reference into the one report, which is then returned
// by value. The sections agree with one another on build, process id, rule counts and routes, so a
// value changed in one usually has to change in others too.
inline ServiceDiagnosticsReport fullDiagnosticsReport() {
  ServiceDiagnosticsReport r;
  r.OK = false;
  r.Collecting = false;
  r.Generation = 7;
  r.Stage = "Завершено";
  // Must be set before the sections below, because they copy it from the report as they are
  // filled.
  r.Build = "15.13.35-network-link-changes";
  r.PID = 4242;
  r.CreatedAt = localTimeText(2026, 2, 3, 9, 5, 7);
  r.Summary = "Требует внимания";

  VeskConfig& c = r.Config;
  c.Gateway = "127.0.10.1";
  c.MatchDNS = "127.0.0.53";
  c.DNSProxyEnabled = true;
  c.AppMonitorEnabled = true;
  c.AppAutoRouteEnabled = true;
  c.AppRouteTTLMinutes = 90;
  // The common and personal lists together, in that order. Their sizes, 3 = 2 + 1, reappear as the
  // proxy's domain, common and personal rule counts.
  c.DomainSuffixes = {"example.com", "example.org", "personal.example"};
  c.CommonDomainSuffixes = {"example.com", "example.org"};
  c.PersonalDomainSuffixes = {"personal.example"};
  // One entry is a full path and the other a bare file name. Only the first has a process in the
  // connections section, hence two tracked apps there but one matched.
  c.TrackedApps = {"C:\\Apps\\telegram.exe", "discord.exe"};

  ServiceDNSResponse& d = r.DNS;
  d.OK = true;
  d.Operation = "diagnostics_dns_status";
  d.Service = "VardelkinService";
  d.Build = r.Build;
  d.PID = 4242;
  d.Message = "dns status for diagnostics report";
  d.SystemDNSLocalhost = true;
  d.Summary = "DNS: 127.0.0.1 (локальный DNS-прокси)";
  // The record is adjusted before the interface list copies it; a change made after that would not
  // reach the report.
  DNSBackupItem idle = backupRecord(9, 2, "automatic", {});
  idle.HasDefaultRoute = false;
  idle.InterfaceAlias = "Disconnected";
  d.Interfaces = {backupRecord(6, 2, "static", {"127.0.0.1"}, {"127.0.0.1"}), idle,
                  backupRecord(7, 23, "automatic", {"::1"})};

  ServiceDNSProxyStatus& p = r.DNSProxy;
  p.OK = true;
  p.Enabled = true;
  p.Running = true;
  p.Build = r.Build;
  p.PID = 4242;
  // The blanks at both ends are part of the value, as in one recovery error and one report error
  // below, so an exact comparison depends on whether the reader trims them.
  p.Listen = " 127.0.0.1:53 ";
  p.ListenMode = "ipv4";
  p.IPv6AutoEnableAllowed = true;
  p.Gateway = "127.0.10.1";
  p.MatchDNS = "127.0.0.53";
  p.SystemUpstreams = {"127.0.20.53", "127.0.20.54"};
  p.SystemDNSSource = "Ethernet";
  p.ParallelLANs = "Wi-Fi и Ethernet в одной сети";
  p.BackupRecovery.Required = true;
  p.BackupRecovery.CanAdopt = false;
  p.BackupRecovery.Message = "Резервная копия DNS не совпадает с текущими настройками.";
  p.BackupRecovery.BlockReason = "DNS-прокси работает";
  // The first server has zero failure counters and no error text; the second has every counter
  // above zero and an error. The check times are fixed UTC strings, so unlike the texts from
  // localTimeText they are identical in every zone.
  p.UpstreamHealth = {{.Server = "127.0.0.53",
                       .State = "ok",
                       .Requests = 120,
                       .Failures = 0,
                       .Recoveries = 0,
                       .ConsecutiveFailures = 0,
                       .CheckedAt = "2026-02-03T06:05:00Z",
                       .Transport = "udp",
                       .LastError = ""},
                      {.Server = "127.0.20.53",
                       .State = "degraded",
                       .Requests = 40,
                       .Failures = 3,
                       .Recoveries = 1,
                       .ConsecutiveFailures = 1,
                       .CheckedAt = "2026-02-03T06:05:01Z",
                       .Transport = "tcp",
                       .LastError = "тайм-аут"}};
  p.ForwardQueue = {.Active = 2, .Waiting = 5, .Background = 1};
  p.ConfigRevision = 12;
  p.ConfigAppliedAt = localTimeText(2026, 2, 3, 8, 30, 0);
  p.ConfigApplyReason = "config_update";
  p.DomainRules = 3;
  p.CommonRules = 2;
  p.PersonalRules = 1;
  p.QueryCount = 5000;
  p.MatchCount = 321;
  p.SystemDNSLocalhost = true;
  // Differs from the 2 managed routes in the app and recovery sections, so taking one count for
  // the other shows up.
  p.ManagedRoutes = 14;
  p.CachedDomains = 9;
  p.CacheLastCheckedAt = localTimeText(2026, 2, 3, 9, 0, 0);
  p.Message = "dns proxy status";

  ServiceAppConnectionsResponse& a = r.AppConnections;
  a.OK = true;
  a.Build = r.Build;
  a.PID = 4242;
  a.Enabled = true;
  a.AutoRouteEnabled = true;
  // Enabled yet not running, which matches the recovery section's flags and the worker errors
  // listed there and at the end of the report.
  a.AutoRouteRunning = false;
  a.TrackedApps = 2;
  a.MatchedProcesses = 1;
  a.Count = 1;
  a.ManagedRoutes = 2;
  a.Processes = std::vector<AppProcess>{{.ProcessID = 5150,
                                         .ProcessName = "telegram.exe",
                                         .ExePath = "C:\\Apps\\telegram.exe",
                                         .MatchKind = "full-path",
                                         .Target = "C:\\Apps\\telegram.exe"}};
  // The remote address and port are those of diagnosticsTestRoute(1), so this connection already
  // has its route. That is why the auto-route section counts one candidate and one already
  // present.
  a.Connections = std::vector<AppConnection>{{.ProcessID = 5150,
                                              .ProcessName = "telegram.exe",
                                              .ExePath = "C:\\Apps\\telegram.exe",
                                              .LocalAddress = "127.0.0.1",
                                              .LocalPort = 50123,
                                              .RemoteAddress = "127.0.40.1",
                                              .RemotePort = 443,
                                              .State = "ESTABLISHED/iphlpapi",
                                              .RouteCandidate = true,
                                              .Protocol = "TCP"}};
  a.Message = "app connections";

  ServiceAppRoutesResponse& w = r.AppAutoRoute;
  w.OK = true;
  w.Build = r.Build;
  w.PID = 4242;
  w.Gateway = "127.0.10.1";
  w.Connections = 1;
  w.Candidates = 1;
  w.Already = 1;
  w.ManagedRoutes = 2;
  w.Routes = {"127.0.40.1/32"};
  w.Message = "auto-route pass";

  ServiceManagedRoutesResponse& m = r.ManagedRoutes;
  m.OK = true;
  m.Build = r.Build;
  m.PID = 4242;
  // Has to equal the number of routes in the list that follows.
  m.Count = 2;
  m.Routes = {diagnosticsTestRoute(1, "telegram.exe"), diagnosticsTestRoute(2, "discord.exe")};
  m.Message = "managed routes diagnostics";

  // Nested braces become an object only when every element is itself a pair starting with a
  // string. That makes "guard" an object, while "actions" and "errors" stay arrays of strings.
  r.Recovery = JSON{{"ok", false},
                    {"build", r.Build},
                    {"pid", 4242},
                    {"checked_at", localTimeText(2026, 2, 3, 9, 5, 0)},
                    {"reason", "diagnostics_report"},
                    {"dns_proxy_enabled", true},
                    {"dns_proxy_running", true},
                    {"system_dns_localhost", true},
                    {"dns_guard_active", true},
                    {"app_auto_route_enabled", true},
                    {"app_auto_route_running", false},
                    {"managed_routes", 2},
                    {"expired_cleared", 3},
                    {"expired_failed", 0},
                    {"actions", {"start_dns_proxy", "cleanup_expired_routes:3", "switch_dns_to_localhost"}},
                    {"errors", {"failed to start App Auto-route worker", " маршрут не добавлен "}},
                    {"guard", {{"active", true}, {"owner_pid", 4242}, {"heartbeat", ""}, {"local_dns", "127.0.0.1"}}},
                    {"message", "recovery check"}};
  r.Errors = std::vector<std::string>{"App Auto-route включён, но worker не запущен", " шлюз не ответил "};
  return r;
}

}  // namespace vk::testing
