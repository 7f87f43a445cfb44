#include "approuting/app_records_json.h"

#include <cstdint>
#include <limits>

#include "base/text.h"
#include "base/time_format.h"
#include "platform/environment.h"

namespace vk {
namespace {

constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

}  // namespace

JSON appProcessJSON(const AppProcess& p) {
  JSON j = JSON::object();
  j["process_id"] = p.ProcessID;
  j["process_name"] = p.ProcessName;
  j["exe_path"] = p.ExePath;
  j["match_kind"] = p.MatchKind;
  j["target"] = p.Target;
  return j;
}

JSON appConnectionJSON(const AppConnection& c) {
  JSON j = JSON::object();
  j["process_id"] = c.ProcessID;
  j["process_name"] = c.ProcessName;
  j["exe_path"] = c.ExePath;
  j["local_address"] = c.LocalAddress;
  j["local_port"] = c.LocalPort;
  j["remote_address"] = c.RemoteAddress;
  j["remote_port"] = c.RemotePort;
  j["state"] = c.State;
  j["route_candidate"] = c.RouteCandidate;
  j["protocol"] = c.Protocol;
  return j;
}

JSON serviceAppConnectionsResponseJSON(const ServiceAppConnectionsResponse& r) {
  JSON j = JSON::object();
  j["ok"] = r.OK;
  j["build"] = r.Build;
  j["pid"] = r.PID;
  j["enabled"] = r.Enabled;
  j["auto_route_enabled"] = r.AutoRouteEnabled;
  j["auto_route_running"] = r.AutoRouteRunning;
  j["tracked_apps"] = r.TrackedApps;
  j["matched_processes"] = r.MatchedProcesses;
  j["count"] = r.Count;
  j["managed_routes"] = r.ManagedRoutes;
  j["processes"] = nullptr;
  if (r.Processes) {
    j["processes"] = JSON::array();
    for (const AppProcess& p : *r.Processes) j["processes"].push_back(appProcessJSON(p));
  }
  j["connections"] = nullptr;
  if (r.Connections) {
    j["connections"] = JSON::array();
    for (const AppConnection& c : *r.Connections) j["connections"].push_back(appConnectionJSON(c));
  }
  j["message"] = r.Message;
  return j;
}

std::string formatAppRouteTime(const OptionalTime& t) {
  if (!t) return std::string(kZeroTime);
  return formatRFC3339Nano(*t, platform::localUTCOffsetSeconds(*t));
}

Result<OptionalTime> parseAppRouteTime(std::string_view text) {
  auto parsed = parseRFC3339(text);
  if (parsed) return OptionalTime(*parsed);
  // The zero time lies outside the clock's range.
  if (startsWith(text, "0001-01-01T00:00:00")) return OptionalTime{};
  return fail(parsed.error());
}

JSON managedAppRouteJSON(const ManagedAppRoute& route) {
  JSON j = JSON::object();
  j["route"] = route.Route;
  j["ip"] = route.IP;
  j["gateway"] = route.Gateway;
  j["target"] = route.Target;
  j["process_name"] = route.ProcessName;
  j["exe_path"] = route.ExePath;
  j["remote_port"] = route.RemotePort;
  j["state"] = route.State;
  j["added_at"] = formatAppRouteTime(route.AddedAt);
  j["last_seen_at"] = formatAppRouteTime(route.LastSeenAt);
  j["expires_at"] = formatAppRouteTime(route.ExpiresAt);
  j["add_count"] = route.AddCount;
  j["last_result"] = route.LastResult;
  return j;
}

JSON serviceAppRoutesResponseJSON(const ServiceAppRoutesResponse& r) {
  JSON j = JSON::object();
  j["ok"] = r.OK;
  j["build"] = r.Build;
  j["pid"] = r.PID;
  j["target"] = r.Target;
  j["gateway"] = r.Gateway;
  j["connections"] = r.Connections;
  j["candidates"] = r.Candidates;
  j["added"] = r.Added;
  j["already"] = r.Already;
  j["changed"] = r.Changed;
  j["skipped"] = r.Skipped;
  j["failed"] = r.Failed;
  j["cleared"] = r.Cleared;
  j["managed_routes"] = r.ManagedRoutes;
  j["routes"] = JSON(r.Routes);
  j["errors"] = JSON(r.Errors);
  j["message"] = r.Message;
  return j;
}

JSON serviceManagedRoutesResponseJSON(const ServiceManagedRoutesResponse& r) {
  JSON j = JSON::object();
  j["ok"] = r.OK;
  j["build"] = r.Build;
  j["pid"] = r.PID;
  j["count"] = r.Count;
  j["expired"] = r.Expired;
  j["cleared"] = r.Cleared;
  j["failed"] = r.Failed;
  j["routes"] = JSON::array();
  for (const ManagedAppRoute& route : r.Routes) j["routes"].push_back(managedAppRouteJSON(route));
  j["errors"] = JSON(r.Errors);
  j["message"] = r.Message;
  return j;
}

namespace {

// Any port an int holds; the service writes 0 to 65535.
int readPort(JSONObjectReader& r, std::string_view key) {
  return static_cast<int>(r.getInt(key, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()).value_or(0));
}

std::uint32_t readProcessID(JSONObjectReader& r) {
  return static_cast<std::uint32_t>(r.getUint("process_id", std::numeric_limits<std::uint32_t>::max()).value_or(0));
}

}  // namespace

Result<AppProcess> decodeAppProcess(const JSON& value) {
  AppProcess p;
  if (value.is_null()) return p;
  JSONObjectReader r(value, "AppProcess");
  p.ProcessID = readProcessID(r);
  p.ProcessName = r.getString("process_name").value_or("");
  p.ExePath = r.getString("exe_path").value_or("");
  p.MatchKind = r.getString("match_kind").value_or("");
  p.Target = r.getString("target").value_or("");
  if (Status s = r.finish(); !s) return fail(s.error());
  return p;
}

Result<AppConnection> decodeAppConnection(const JSON& value) {
  AppConnection c;
  c.Protocol.clear();
  if (value.is_null()) return c;
  JSONObjectReader r(value, "AppConnection");
  c.ProcessID = readProcessID(r);
  c.ProcessName = r.getString("process_name").value_or("");
  c.ExePath = r.getString("exe_path").value_or("");
  c.LocalAddress = r.getString("local_address").value_or("");
  c.LocalPort = readPort(r, "local_port");
  c.RemoteAddress = r.getString("remote_address").value_or("");
  c.RemotePort = readPort(r, "remote_port");
  c.State = r.getString("state").value_or("");
  c.RouteCandidate = r.getBool("route_candidate").value_or(false);
  c.Protocol = r.getString("protocol").value_or("");
  if (Status s = r.finish(); !s) return fail(s.error());
  return c;
}

Result<ServiceAppConnectionsResponse> decodeServiceAppConnectionsResponse(const JSON& value) {
  ServiceAppConnectionsResponse a;
  a.OK = false;
  if (value.is_null()) return a;
  JSONObjectReader r(value, "ServiceAppConnectionsResponse");
  a.OK = r.getBool("ok").value_or(false);
  a.Build = r.getString("build").value_or("");
  a.PID = r.getInt("pid").value_or(0);
  a.Enabled = r.getBool("enabled").value_or(false);
  a.AutoRouteEnabled = r.getBool("auto_route_enabled").value_or(false);
  a.AutoRouteRunning = r.getBool("auto_route_running").value_or(false);
  a.TrackedApps = r.getInt("tracked_apps").value_or(0);
  a.MatchedProcesses = r.getInt("matched_processes").value_or(0);
  a.Count = r.getInt("count").value_or(0);
  a.ManagedRoutes = r.getInt("managed_routes").value_or(0);
  r.getWith("processes", a.Processes,
            [&r](const JSON& v) { return decodeJSONArray<AppProcess>(v, r.fieldName("processes"), decodeAppProcess); });
  r.getWith("connections", a.Connections, [&r](const JSON& v) {
    return decodeJSONArray<AppConnection>(v, r.fieldName("connections"), decodeAppConnection);
  });
  a.Message = r.getString("message").value_or("");
  if (Status s = r.finish(); !s) return fail(s.error());
  return a;
}

Result<ManagedAppRoute> decodeManagedAppRoute(const JSON& value) {
  ManagedAppRoute route;
  if (value.is_null()) return route;
  JSONObjectReader r(value, "ManagedAppRoute");
  route.Route = r.getString("route").value_or("");
  route.IP = r.getString("ip").value_or("");
  route.Gateway = r.getString("gateway").value_or("");
  route.Target = r.getString("target").value_or("");
  route.ProcessName = r.getString("process_name").value_or("");
  route.ExePath = r.getString("exe_path").value_or("");
  route.RemotePort = r.getInt("remote_port").value_or(0);
  route.State = r.getString("state").value_or("");
  route.AddCount = r.getInt("add_count").value_or(0);
  route.LastResult = r.getString("last_result").value_or("");
  const std::pair<const char*, OptionalTime*> times[] = {
      {"added_at", &route.AddedAt}, {"last_seen_at", &route.LastSeenAt}, {"expires_at", &route.ExpiresAt}};
  for (const auto& [key, slot] : times) {
    auto text = r.getString(key);
    if (!text) continue;
    auto t = parseAppRouteTime(*text);
    if (!t) {
      r.addError(t.error().wrap(r.fieldName(key)));
      continue;
    }
    *slot = *t;
  }
  if (Status s = r.finish(); !s) return fail(s.error());
  return route;
}

Result<ServiceAppRoutesResponse> decodeServiceAppRoutesResponse(const JSON& value) {
  ServiceAppRoutesResponse a;
  if (value.is_null()) return a;
  JSONObjectReader r(value, "ServiceAppRoutesResponse");
  a.OK = r.getBool("ok").value_or(false);
  a.Build = r.getString("build").value_or("");
  a.PID = r.getInt("pid").value_or(0);
  a.Target = r.getString("target").value_or("");
  a.Gateway = r.getString("gateway").value_or("");
  const std::pair<const char*, std::int64_t*> counts[] = {
      {"connections", &a.Connections}, {"candidates", &a.Candidates}, {"added", &a.Added},
      {"already", &a.Already},         {"changed", &a.Changed},       {"skipped", &a.Skipped},
      {"failed", &a.Failed},           {"cleared", &a.Cleared},       {"managed_routes", &a.ManagedRoutes}};
  for (const auto& [key, slot] : counts) *slot = r.getInt(key).value_or(0);
  a.Routes = r.getStringList("routes").value_or(std::vector<std::string>{});
  a.Errors = r.getStringList("errors").value_or(std::vector<std::string>{});
  a.Message = r.getString("message").value_or("");
  if (Status s = r.finish(); !s) return fail(s.error());
  return a;
}

Result<ServiceManagedRoutesResponse> decodeServiceManagedRoutesResponse(const JSON& value) {
  ServiceManagedRoutesResponse m;
  m.OK = false;
  if (value.is_null()) return m;
  JSONObjectReader r(value, "ServiceManagedRoutesResponse");
  m.OK = r.getBool("ok").value_or(false);
  m.Build = r.getString("build").value_or("");
  m.PID = r.getInt("pid").value_or(0);
  m.Count = r.getInt("count").value_or(0);
  m.Expired = r.getInt("expired").value_or(0);
  m.Cleared = r.getInt("cleared").value_or(0);
  m.Failed = r.getInt("failed").value_or(0);
  r.getWith("routes", m.Routes, [&r](const JSON& v) {
    return decodeJSONArray<ManagedAppRoute>(v, r.fieldName("routes"), decodeManagedAppRoute);
  });
  m.Errors = r.getStringList("errors").value_or(std::vector<std::string>{});
  m.Message = r.getString("message").value_or("");
  if (Status s = r.finish(); !s) return fail(s.error());
  return m;
}

}  // namespace vk
