/*
 * Converts the event and upstream health lists to JSON and back, leaving each element to its
 * record's own converter.
 */
#include "dnsproxy/dns_events_json.h"

namespace vk {

JSON dnsProxyEventsJSON(const std::vector<DNSProxyEvent>& events) { return toJSON(events); }

Result<std::vector<DNSProxyEvent>> decodeDNSProxyEvents(const JSON& value) {
  return decodeJSONArray<DNSProxyEvent>(value, "events", fromJSON<DNSProxyEvent>);
}

JSON dnsUpstreamHealthRowsJSON(const std::vector<DNSUpstreamHealth>& rows) {
  // Starting from an array makes no rows an empty list, not null.
  JSON list = JSON::array();
  for (const DNSUpstreamHealth& row : rows) list.push_back(dnsUpstreamHealthJSON(row));
  return list;
}

Result<std::vector<DNSUpstreamHealth>> decodeDNSUpstreamHealthRows(const JSON& value) {
  return decodeJSONArray<DNSUpstreamHealth>(value, "upstream_health", decodeDNSUpstreamHealth);
}

}  // namespace vk
