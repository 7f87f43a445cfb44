#include "core/service_api_status.h"

#include "base/json.h"

namespace vk {

std::string encodeServiceAPIStatus(const ServiceAPIStatus& s) {
  JSON j = JSON::object();
  j["ok"] = s.OK;
  j["service"] = s.Service;
  j["app"] = s.App;
  j["mode"] = s.Mode;
  j["build"] = s.Build;
  j["pid"] = s.PID;
  j["started_at"] = s.StartedAt;
  j["uptime_seconds"] = s.UptimeSeconds;
  if (!s.Gateway.empty()) j["gateway"] = s.Gateway;
  j["gateway_required"] = s.GatewayRequired;
  j["gateway_checked"] = s.GatewayChecked;
  j["gateway_available"] = s.GatewayAvailable;
  if (!s.GatewayCheckedAt.empty()) j["gateway_checked_at"] = s.GatewayCheckedAt;
  j["gateway_fail_safe"] = s.GatewayFailSafe;
  if (!s.GatewayLostAt.empty()) j["gateway_lost_at"] = s.GatewayLostAt;
  j["gateway_grace_seconds"] = s.GatewayGraceSec;
  j["message"] = s.Message;
  return dumpCompactHTMLSafe(j);
}

Result<ServiceAPIStatus> decodeServiceAPIStatus(std::string_view body) {
  auto json = parseFirstJSONValue(body, body.size());
  if (!json) return fail(json.error());
  ServiceAPIStatus s;
  if (json->is_null()) return s;
  JSONObjectReader r(*json, "ServiceAPIStatus");
  s.OK = r.getBool("ok").value_or(false);
  s.Service = r.getString("service").value_or("");
  s.App = r.getString("app").value_or("");
  s.Mode = r.getString("mode").value_or("");
  s.Build = r.getString("build").value_or("");
  s.PID = r.getInt("pid").value_or(0);
  s.StartedAt = r.getString("started_at").value_or("");
  s.UptimeSeconds = r.getInt("uptime_seconds").value_or(0);
  s.Gateway = r.getString("gateway").value_or("");
  s.GatewayRequired = r.getBool("gateway_required").value_or(false);
  s.GatewayChecked = r.getBool("gateway_checked").value_or(false);
  s.GatewayAvailable = r.getBool("gateway_available").value_or(false);
  s.GatewayCheckedAt = r.getString("gateway_checked_at").value_or("");
  s.GatewayFailSafe = r.getBool("gateway_fail_safe").value_or(false);
  s.GatewayLostAt = r.getString("gateway_lost_at").value_or("");
  s.GatewayGraceSec = r.getInt("gateway_grace_seconds").value_or(0);
  s.Message = r.getString("message").value_or("");
  if (Status st = r.finish(); !st) return fail(st.error());
  return s;
}

}  // namespace vk
