#include "dnsproxy/dns_proxy_status_record.h"

#include "base/json.h"
#include "dnsproxy/softether_protection_json.h"
#include "systemdns/dns_ipv6_status_json.h"

namespace vk {

JSON serviceDNSProxyStatusJSON(const ServiceDNSProxyStatus& s) {
  JSON j = JSON::object();
  j["backup_recovery"] = dnsBackupRecoveryStatusToJSON(s.BackupRecovery);
  j["ok"] = s.OK;
  j["enabled"] = s.Enabled;
  j["running"] = s.Running;
  j["starting"] = s.Starting;
  j["state"] = s.State;
  j["start_stage"] = s.StartStage;
  j["start_started_at"] = s.StartStartedAt;
  j["build"] = s.Build;
  j["pid"] = s.PID;
  j["listen"] = s.Listen;
  j["listen_mode"] = s.ListenMode;
  j["compatible_mode"] = s.CompatibleMode;
  j["compatibility_text"] = s.CompatibilityText;
  j["last_error"] = s.LastError;
  j["ipv6_required"] = s.IPv6Required;
  j["ipv6_ready"] = s.IPv6Ready;
  j["ipv6_auto_enable_allowed"] = s.IPv6AutoEnableAllowed;
  if (!s.IPv6Interfaces.empty()) {
    JSON interfaces = JSON::array();
    for (const DNSIPv6InterfaceStatus& i : s.IPv6Interfaces) interfaces.push_back(dnsIPv6InterfaceStatusJSON(i));
    j["ipv6_interfaces"] = std::move(interfaces);
  }
  j["gateway"] = s.Gateway;
  j["match_dns"] = s.MatchDNS;
  j["other_dns"] = s.OtherDNS;
  if (s.SystemUpstreams.empty()) {
    j["system_upstreams"] = nullptr;
  } else {
    j["system_upstreams"] = s.SystemUpstreams;
  }
  j["system_dns_source"] = s.SystemDNSSource;
  if (!s.ParallelLANs.empty()) j["parallel_lans"] = s.ParallelLANs;
  JSON health = JSON::array();
  for (const DNSUpstreamHealth& row : s.UpstreamHealth) health.push_back(dnsUpstreamHealthJSON(row));
  j["upstream_health"] = std::move(health);
  j["forward_queue"] = dnsQueueStatusJSON(s.ForwardQueue);
  j["config_revision"] = s.ConfigRevision;
  j["config_applied_at"] = s.ConfigAppliedAt;
  j["config_apply_reason"] = s.ConfigApplyReason;
  j["domain_rules"] = s.DomainRules;
  j["common_rules"] = s.CommonRules;
  j["personal_rules"] = s.PersonalRules;
  j["query_count"] = s.QueryCount;
  j["match_count"] = s.MatchCount;
  j["system_dns_localhost"] = s.SystemDNSLocalhost;
  j["managed_routes"] = s.ManagedRoutes;
  j["cached_domains"] = s.CachedDomains;
  j["cache_last_checked_at"] = s.CacheLastCheckedAt;
  j["port_conflict"] = s.PortConflict;
  j["port_conflict_count"] = s.PortConflictCount;
  j["port_conflict_text"] = s.PortConflictText;
  j["softether_protection"] = softEtherProtectionStatusJSON(s.SoftEtherProtection);
  j["message"] = s.Message;
  return j;
}

Result<ServiceDNSProxyStatus> decodeServiceDNSProxyStatus(const JSON& value) {
  ServiceDNSProxyStatus s;
  s.OK = false;
  if (value.is_null()) return s;
  JSONObjectReader r(value, "ServiceDNSProxyStatus");
  r.getWith("backup_recovery", s.BackupRecovery, decodeDNSBackupRecoveryStatus);
  s.OK = r.getBool("ok").value_or(false);
  s.Enabled = r.getBool("enabled").value_or(false);
  s.Running = r.getBool("running").value_or(false);
  s.Starting = r.getBool("starting").value_or(false);
  s.State = r.getString("state").value_or("");
  s.StartStage = r.getString("start_stage").value_or("");
  s.StartStartedAt = r.getString("start_started_at").value_or("");
  s.Build = r.getString("build").value_or("");
  s.PID = r.getInt("pid").value_or(0);
  s.Listen = r.getString("listen").value_or("");
  s.ListenMode = r.getString("listen_mode").value_or("");
  s.CompatibleMode = r.getBool("compatible_mode").value_or(false);
  s.CompatibilityText = r.getString("compatibility_text").value_or("");
  s.LastError = r.getString("last_error").value_or("");
  s.IPv6Required = r.getBool("ipv6_required").value_or(false);
  s.IPv6Ready = r.getBool("ipv6_ready").value_or(false);
  s.IPv6AutoEnableAllowed = r.getBool("ipv6_auto_enable_allowed").value_or(false);
  r.getWith("ipv6_interfaces", s.IPv6Interfaces, decodeDNSIPv6InterfaceList);
  s.Gateway = r.getString("gateway").value_or("");
  s.MatchDNS = r.getString("match_dns").value_or("");
  s.OtherDNS = r.getString("other_dns").value_or("");
  s.SystemUpstreams = r.getStringList("system_upstreams").value_or(std::vector<std::string>{});
  s.SystemDNSSource = r.getString("system_dns_source").value_or("");
  s.ParallelLANs = r.getString("parallel_lans").value_or("");
  r.getWith("upstream_health", s.UpstreamHealth, [](const JSON& v) {
    return decodeJSONArray<DNSUpstreamHealth>(v, "upstream_health", decodeDNSUpstreamHealth);
  });
  r.getWith("forward_queue", s.ForwardQueue, decodeDNSQueueStatus);
  s.ConfigRevision = r.getUint("config_revision").value_or(0);
  s.ConfigAppliedAt = r.getString("config_applied_at").value_or("");
  s.ConfigApplyReason = r.getString("config_apply_reason").value_or("");
  s.DomainRules = r.getInt("domain_rules").value_or(0);
  s.CommonRules = r.getInt("common_rules").value_or(0);
  s.PersonalRules = r.getInt("personal_rules").value_or(0);
  s.QueryCount = r.getUint("query_count").value_or(0);
  s.MatchCount = r.getUint("match_count").value_or(0);
  s.SystemDNSLocalhost = r.getBool("system_dns_localhost").value_or(false);
  s.ManagedRoutes = r.getInt("managed_routes").value_or(0);
  s.CachedDomains = r.getInt("cached_domains").value_or(0);
  s.CacheLastCheckedAt = r.getString("cache_last_checked_at").value_or("");
  s.PortConflict = r.getBool("port_conflict").value_or(false);
  s.PortConflictCount = r.getInt("port_conflict_count").value_or(0);
  s.PortConflictText = r.getString("port_conflict_text").value_or("");
  r.getWith("softether_protection", s.SoftEtherProtection, decodeSoftEtherProtectionStatus);
  s.Message = r.getString("message").value_or("");
  if (Status st = r.finish(); !st) return fail(st.error());
  return s;
}

}  // namespace vk
