// The wire forms of the live events and the rule test's reply, as the service API writes
// them and the GUI's live view reads them.
#pragma once

#include <nlohmann/json_fwd.hpp>

#include "base/result.h"
#include "dnsproxy/dns_events.h"

namespace vk {

// "matched_rule", "match_source", "transport", "retry_reason" are left out when empty and
// "attempts", "duration_ms" when 0; "answer_ips" and "route_results" are never null.
nlohmann::ordered_json dnsProxyEventJSON(const DNSProxyEvent& event);
// "matched_rule" and "match_source" are left out when empty; "error" is always present.
nlohmann::ordered_json dnsProxyTestResponseJSON(const DNSProxyTestResponse& reply);

// The records read back as the service writes them: unknown keys are ignored, keys match
// without regard to case, a missing or null key stays zero (so "ok" is false and an absent
// list is empty), a value of the wrong type fails naming its key.
Result<DNSProxyEvent> decodeDNSProxyEvent(const nlohmann::ordered_json& value);
Result<DNSProxyTestResponse> decodeDNSProxyTestResponse(const nlohmann::ordered_json& value);
// GET /dns-proxy/events; a failing event or health row fails the whole reply.
Result<ServiceDNSProxyEventsResponse> decodeServiceDNSProxyEventsResponse(const nlohmann::ordered_json& value);

}  // namespace vk
