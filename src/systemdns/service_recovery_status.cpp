#include "systemdns/service_recovery_status.h"

namespace vk {

JSON serviceRecoveryStatusToJSON(const ServiceRecoveryStatus& s) {
  JSON j = JSON::object();
  j["ok"] = s.OK;
  j["build"] = s.Build;
  j["pid"] = s.PID;
  j["checked_at"] = s.CheckedAt;
  j["reason"] = s.Reason;
  j["dns_proxy_enabled"] = s.DNSProxyEnabled;
  j["dns_proxy_running"] = s.DNSProxyRunning;
  j["system_dns_localhost"] = s.SystemDNSLocalhost;
  j["dns_guard_active"] = s.DNSGuardActive;
  j["app_auto_route_enabled"] = s.AppAutoRouteEnabled;
  j["app_auto_route_running"] = s.AppAutoRouteRunning;
  j["managed_routes"] = s.ManagedRoutes;
  j["expired_cleared"] = s.ExpiredCleared;
  j["expired_failed"] = s.ExpiredFailed;
  j["actions"] = JSON::array();
  for (const std::string& a : s.Actions) j["actions"].push_back(a);
  j["errors"] = JSON::array();
  for (const std::string& e : s.Errors) j["errors"].push_back(e);
  j["guard"] = dnsGuardStateToJSON(s.Guard);
  j["message"] = s.Message;
  return j;
}

Result<ServiceRecoveryStatus> decodeServiceRecoveryStatus(const JSON& value) {
  ServiceRecoveryStatus s;
  if (value.is_null()) return s;
  JSONObjectReader r(value, "ServiceRecoveryStatus");
  s.OK = r.getBool("ok").value_or(false);
  s.Build = r.getString("build").value_or("");
  s.PID = r.getInt("pid").value_or(0);
  s.CheckedAt = r.getString("checked_at").value_or("");
  s.Reason = r.getString("reason").value_or("");
  s.DNSProxyEnabled = r.getBool("dns_proxy_enabled").value_or(false);
  s.DNSProxyRunning = r.getBool("dns_proxy_running").value_or(false);
  s.SystemDNSLocalhost = r.getBool("system_dns_localhost").value_or(false);
  s.DNSGuardActive = r.getBool("dns_guard_active").value_or(false);
  s.AppAutoRouteEnabled = r.getBool("app_auto_route_enabled").value_or(false);
  s.AppAutoRouteRunning = r.getBool("app_auto_route_running").value_or(false);
  s.ManagedRoutes = r.getInt("managed_routes").value_or(0);
  s.ExpiredCleared = r.getInt("expired_cleared").value_or(0);
  s.ExpiredFailed = r.getInt("expired_failed").value_or(0);
  s.Actions = r.getStringList("actions").value_or(std::vector<std::string>{});
  s.Errors = r.getStringList("errors").value_or(std::vector<std::string>{});
  r.getWith("guard", s.Guard, decodeDNSGuardState);
  s.Message = r.getString("message").value_or("");
  if (Status st = r.finish(); !st) return fail(st.error());
  return s;
}

}  // namespace vk
