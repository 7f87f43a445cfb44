// The JSON forms of the TCP/IPv6 records: the status replies' and the binding record's.
#pragma once

#include <tuple>
#include <vector>

#include "base/json_fields.h"
#include "base/result.h"
#include "systemdns/dns_ipv6_status.h"

namespace vk {

// One interface as the status replies write it: "interface_index", "interface_alias",
// "adapter_status", "detected", "enabled".
inline constexpr auto kDNSIPv6InterfaceStatusFields = std::tuple{
    jsonField("interface_index", &DNSIPv6InterfaceStatus::InterfaceIndex),
    jsonField("interface_alias", &DNSIPv6InterfaceStatus::InterfaceAlias),
    jsonField("adapter_status", &DNSIPv6InterfaceStatus::AdapterStatus),
    jsonField("detected", &DNSIPv6InterfaceStatus::Detected),
    jsonField("enabled", &DNSIPv6InterfaceStatus::Enabled),
};

// One object of the inspection script or of the binding record file: the same with
// "interface_guid" last (optional when read). Unknown keys are ignored, a key of the wrong type
// fails.
template <>
struct JSONRecord<DNSIPv6InterfaceStatus> {
  static constexpr std::string_view name = "ipv6_interface";
  static constexpr bool nullIsError = true;
  static constexpr auto fields = std::tuple_cat(
      kDNSIPv6InterfaceStatusFields, std::tuple{jsonField("interface_guid", &DNSIPv6InterfaceStatus::InterfaceGUID)});
};

JSON dnsIPv6InterfaceStatusJSON(const DNSIPv6InterfaceStatus& status);
JSON dnsIPv6InterfaceStatusesJSON(const std::vector<DNSIPv6InterfaceStatus>& statuses);
// A list of binding-record objects; anything else fails.
Result<std::vector<DNSIPv6InterfaceStatus>> decodeDNSIPv6InterfaceList(const JSON& value);

// A status reply: "interfaces" always a list; "errors" only when there are some. Unknown keys
// are ignored, a key of the wrong type fails.
template <>
struct JSONRecord<DNSIPv6SupportStatus> {
  using S = DNSIPv6SupportStatus;
  static constexpr std::string_view name = "dns_ipv6_support";
  static constexpr bool nullIsError = true;
  static constexpr auto fields = std::tuple{
      jsonField("auto_enable_allowed", &S::AutoEnableAllowed),
      jsonField("ok", &S::OK),
      jsonField("required", &S::Required),
      jsonField("ready", &S::Ready),
      jsonField("interfaces", &S::Interfaces).as(dnsIPv6InterfaceStatusesJSON, decodeDNSIPv6InterfaceList).bareErrors(),
      jsonField("errors", &S::Errors).omitEmpty(),
      jsonField("message", &S::Message),
  };
};

}  // namespace vk
