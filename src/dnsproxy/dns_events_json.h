// The wire forms of the live events and the rule test's reply, as the service API writes
// them and the GUI's live view reads them.
#pragma once

#include <nlohmann/json_fwd.hpp>

namespace vk {

struct DNSProxyEvent;
struct DNSProxyTestResponse;

// "matched_rule", "match_source", "transport", "retry_reason" are left out when empty and
// "attempts", "duration_ms" when 0; "answer_ips" and "route_results" are never null.
nlohmann::ordered_json dnsProxyEventJSON(const DNSProxyEvent& event);
// "matched_rule" and "match_source" are left out when empty; "error" is always present.
nlohmann::ordered_json dnsProxyTestResponseJSON(const DNSProxyTestResponse& reply);

}  // namespace vk
