/*
 * Converts the DNS proxy's status record to JSON and back from a single table that pairs each wire
 * key with a struct member. Encoding and decoding both go through that table, so the two
 * directions cannot drift apart in their key names. Members that are records or lists of records
 * hand their part to the encoder and decoder pair given beside them. Nothing here holds state, and
 * the two functions at the end are the way in for callers.
 */
#include "dnsproxy/dns_proxy_status_record.h"

#include <tuple>

#include "base/json_fields.h"
#include "dnsproxy/dns_events_json.h"
#include "dnsproxy/softether_protection_json.h"
#include "systemdns/dns_ipv6_status_json.h"

namespace vk {

// The nested records keep their own decoders' messages (bareErrors).
template <>
struct JSONRecord<ServiceDNSProxyStatus> {
  using S = ServiceDNSProxyStatus;
  static constexpr std::string_view name = "ServiceDNSProxyStatus";
  // A member added to the struct but not listed here still compiles, yet its value is lost between
  // service and GUI. Renaming a key breaks a peer built with the old one: it ignores the new key
  // and reads the member as zero. Empty values differ by modifier: an empty ParallelLANs writes no
  // "parallel_lans" key, while an empty SystemUpstreams writes "system_upstreams": null. Both
  // decode to empty again.
  static constexpr auto fields = std::tuple{
      jsonField("backup_recovery", &S::BackupRecovery)
          .as(dnsBackupRecoveryStatusToJSON, decodeDNSBackupRecoveryStatus)
          .bareErrors(),
      jsonField("ok", &S::OK),
      jsonField("enabled", &S::Enabled),
      jsonField("running", &S::Running),
      jsonField("starting", &S::Starting),
      jsonField("state", &S::State),
      jsonField("start_stage", &S::StartStage),
      jsonField("start_started_at", &S::StartStartedAt),
      jsonField("build", &S::Build),
      jsonField("pid", &S::PID),
      jsonField("listen", &S::Listen),
      jsonField("listen_mode", &S::ListenMode),
      jsonField("compatible_mode", &S::CompatibleMode),
      jsonField("compatibility_text", &S::CompatibilityText),
      jsonField("last_error", &S::LastError),
      jsonField("ipv6_required", &S::IPv6Required),
      jsonField("ipv6_ready", &S::IPv6Ready),
      jsonField("ipv6_auto_enable_allowed", &S::IPv6AutoEnableAllowed),
      jsonField("ipv6_interfaces", &S::IPv6Interfaces)
          .as(dnsIPv6InterfaceStatusesJSON, decodeDNSIPv6InterfaceList)
          .omitEmpty()
          .bareErrors(),
      jsonField("gateway", &S::Gateway),
      jsonField("match_dns", &S::MatchDNS),
      jsonField("other_dns", &S::OtherDNS),
      jsonField("system_upstreams", &S::SystemUpstreams).nullWhenEmpty(),
      jsonField("system_dns_source", &S::SystemDNSSource),
      jsonField("parallel_lans", &S::ParallelLANs).omitEmpty(),
      jsonField("upstream_health", &S::UpstreamHealth)
          .as(dnsUpstreamHealthRowsJSON, decodeDNSUpstreamHealthRows)
          .bareErrors(),
      jsonField("forward_queue", &S::ForwardQueue).as(dnsQueueStatusJSON, decodeDNSQueueStatus).bareErrors(),
      jsonField("config_revision", &S::ConfigRevision),
      jsonField("config_applied_at", &S::ConfigAppliedAt),
      jsonField("config_apply_reason", &S::ConfigApplyReason),
      jsonField("domain_rules", &S::DomainRules),
      jsonField("common_rules", &S::CommonRules),
      jsonField("personal_rules", &S::PersonalRules),
      jsonField("query_count", &S::QueryCount),
      jsonField("match_count", &S::MatchCount),
      jsonField("system_dns_localhost", &S::SystemDNSLocalhost),
      jsonField("managed_routes", &S::ManagedRoutes),
      jsonField("cached_domains", &S::CachedDomains),
      jsonField("cache_last_checked_at", &S::CacheLastCheckedAt),
      jsonField("port_conflict", &S::PortConflict),
      jsonField("port_conflict_count", &S::PortConflictCount),
      jsonField("port_conflict_text", &S::PortConflictText),
      jsonField("softether_protection", &S::SoftEtherProtection)
          .as(softEtherProtectionStatusJSON, decodeSoftEtherProtectionStatus)
          .bareErrors(),
      jsonField("message", &S::Message),
  };
};

// Must stay below the JSONRecord specialization, which C++ requires to be declared before the
// first use that would instantiate the template.
JSON serviceDNSProxyStatusJSON(const ServiceDNSProxyStatus& s) { return toJSON(s); }

Result<ServiceDNSProxyStatus> decodeServiceDNSProxyStatus(const JSON& value) {
  // A failure comes back in the Result, so callers must check it before using the record.
  return fromJSON<ServiceDNSProxyStatus>(value);
}

}  // namespace vk
