/*
 * Writes interface records for status replies and reads lists of them in the binding record's
 * form.
 */
#include "systemdns/dns_ipv6_status_json.h"

#include "base/format.h"

namespace vk {

JSON dnsIPv6InterfaceStatusJSON(const DNSIPv6InterfaceStatus& s) {
  // Uses the status field list, not the JSONRecord one, so the adapter's GUID stays out of the
  // reply.
  return toJSONWith(s, kDNSIPv6InterfaceStatusFields);
}

JSON dnsIPv6InterfaceStatusesJSON(const std::vector<DNSIPv6InterfaceStatus>& statuses) {
  // Starts as an array so that no interfaces gives [] and not null.
  JSON list = JSON::array();
  for (const DNSIPv6InterfaceStatus& s : statuses) list.push_back(dnsIPv6InterfaceStatusJSON(s));
  return list;
}

Result<std::vector<DNSIPv6InterfaceStatus>> decodeDNSIPv6InterfaceList(const JSON& value) {
  if (!value.is_array()) return fail(sformat("ipv6_interfaces: expected a list, got %s", jsonTypeName(value)));
  return decodeJSONArray<DNSIPv6InterfaceStatus>(value, "ipv6_interfaces", fromJSON<DNSIPv6InterfaceStatus>);
}

}  // namespace vk
