#include "core/config_json.h"

#include "base/format.h"
#include "core/config_json_impl.h"

namespace vk {
namespace {

// A present list replaces the value; null empties it; absent keeps it.
void readList(JSONObjectReader& r, std::string_view key, std::vector<std::string>& into) {
  const FieldState state = r.state(key);
  if (state == FieldState::Null) {
    into.clear();
  } else if (auto list = r.getStringList(key)) {
    into = std::move(*list);
  }
}

}  // namespace

JSON configToJSON(const VeskConfig& c) {
  JSON j = JSON::object();
  j["gateway"] = c.Gateway;
  j["match_dns"] = c.MatchDNS;
  if (!c.OtherDNS.empty()) j["other_dns"] = c.OtherDNS;
  j["dns_proxy_enabled"] = c.DNSProxyEnabled;
  j["app_monitor_enabled"] = c.AppMonitorEnabled;
  j["app_auto_route_enabled"] = c.AppAutoRouteEnabled;
  if (c.AllowRiskyVPNDriver) j["allow_risky_vpn_driver"] = true;
  if (!c.RiskyVPNDriverConsent.empty()) j["risky_vpn_driver_consent"] = c.RiskyVPNDriverConsent;
  j["app_route_ttl_minutes"] = c.AppRouteTTLMinutes;
  j["domain_suffixes"] = JSON(c.DomainSuffixes);
  if (!c.CommonDomainSuffixes.empty()) j["common_domain_suffixes"] = JSON(c.CommonDomainSuffixes);
  if (!c.PersonalDomainSuffixes.empty()) j["personal_domain_suffixes"] = JSON(c.PersonalDomainSuffixes);
  j["tracked_apps"] = JSON(c.TrackedApps);
  return j;
}

Status decodeConfigFields(const JSON& value, VeskConfig& c) {
  JSONObjectReader r(value, "config");
  if (auto v = r.getString("gateway")) c.Gateway = *v;
  if (auto v = r.getString("match_dns")) c.MatchDNS = *v;
  if (auto v = r.getString("other_dns")) c.OtherDNS = *v;
  if (auto v = r.getBool("dns_proxy_enabled")) c.DNSProxyEnabled = *v;
  if (auto v = r.getBool("app_monitor_enabled")) c.AppMonitorEnabled = *v;
  if (auto v = r.getBool("app_auto_route_enabled")) c.AppAutoRouteEnabled = *v;
  if (auto v = r.getBool("allow_risky_vpn_driver")) c.AllowRiskyVPNDriver = *v;
  if (auto v = r.getString("risky_vpn_driver_consent")) c.RiskyVPNDriverConsent = *v;
  if (auto v = r.getInt("app_route_ttl_minutes")) c.AppRouteTTLMinutes = *v;
  readList(r, "domain_suffixes", c.DomainSuffixes);
  readList(r, "common_domain_suffixes", c.CommonDomainSuffixes);
  readList(r, "personal_domain_suffixes", c.PersonalDomainSuffixes);
  readList(r, "tracked_apps", c.TrackedApps);
  return r.finish();
}

std::string encodeConfigIndented(const VeskConfig& config) { return dumpIndentedHTMLSafe(configToJSON(config)); }
std::string encodeConfigCompact(const VeskConfig& config) { return dumpCompactHTMLSafe(configToJSON(config)); }

std::string configTooLargeMessage(std::size_t bytes) {
  return sformat("конфигурация слишком велика: %d байт, допускается не более %d МБ", bytes, kMaxConfigBytes >> 20);
}

Result<VeskConfig> decodeConfigOver(std::string_view document, const VeskConfig& base, JSONExtent extent) {
  auto parsed = parseJSONReplacingInvalid(document, kMaxConfigBytes, extent);
  if (!parsed) return fail(parsed.error());
  VeskConfig config = base;
  if (parsed->is_null()) return config;  // a bare null decodes to nothing, as for any record
  if (Status decoded = decodeConfigFields(*parsed, config); !decoded) return fail(decoded.error());
  return config;
}

}  // namespace vk
