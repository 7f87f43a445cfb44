// The configuration record's keys, for the records that embed it and the requests that carry
// it: toJSON(config) writes it; readJSONOver(value, config) reads a document over a
// configuration (an absent key keeps its value, null empties a list).
#pragma once

#include <tuple>

#include "base/json_fields.h"
#include "core/config.h"

namespace vk {

// "other_dns", "allow_risky_vpn_driver", "risky_vpn_driver_consent" and the two layer lists
// are left out when empty.
template <>
struct JSONRecord<VeskConfig> {
  static constexpr std::string_view name = "config";
  static constexpr auto fields = std::tuple{
      jsonField("gateway", &VeskConfig::Gateway),
      jsonField("match_dns", &VeskConfig::MatchDNS),
      jsonField("other_dns", &VeskConfig::OtherDNS).omitEmpty(),
      jsonField("dns_proxy_enabled", &VeskConfig::DNSProxyEnabled),
      jsonField("app_monitor_enabled", &VeskConfig::AppMonitorEnabled),
      jsonField("app_auto_route_enabled", &VeskConfig::AppAutoRouteEnabled),
      jsonField("allow_risky_vpn_driver", &VeskConfig::AllowRiskyVPNDriver).omitEmpty(),
      jsonField("risky_vpn_driver_consent", &VeskConfig::RiskyVPNDriverConsent).omitEmpty(),
      jsonField("app_route_ttl_minutes", &VeskConfig::AppRouteTTLMinutes),
      jsonField("domain_suffixes", &VeskConfig::DomainSuffixes).nullClears(),
      jsonField("common_domain_suffixes", &VeskConfig::CommonDomainSuffixes).omitEmpty().nullClears(),
      jsonField("personal_domain_suffixes", &VeskConfig::PersonalDomainSuffixes).omitEmpty().nullClears(),
      jsonField("tracked_apps", &VeskConfig::TrackedApps).nullClears(),
  };
};

}  // namespace vk
