// The DNS live view's three requests to the service API: the events after the last one seen,
// the clearing of the service's event log, and the rule test of one domain. Each blocks for up
// to its time-out: never on the GUI thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"
#include "core/service_api_client.h"
#include "dnsproxy/dns_events.h"
#include "platform/http_client.h"

namespace vk {

inline constexpr std::chrono::milliseconds kDNSProxyEventsTimeout{1500};
inline constexpr std::chrono::milliseconds kDNSProxyEventsClearTimeout{3000};
inline constexpr std::chrono::milliseconds kDNSProxyTestTimeout{12000};
// Events asked for per fetch.
inline constexpr int kDNSProxyEventsLimit = 400;

// GET /dns-proxy/events?after=<id>&limit=400. A transport error, HTTP 404 or a body that does
// not decode gives false and the zero record with the reason as Message (404: the service has
// no event log: "служба не поддерживает живой журнал; обновите файл службы"). Any other reply
// is returned decoded; it counts as success only with status 200 and "ok" true.
std::pair<bool, ServiceDNSProxyEventsResponse> queryDNSProxyEvents(platform::HTTPClient& http, std::uint64_t after,
                                                                   const std::string& baseURL = serviceAPIBaseURL());

// POST /dns-proxy/events/clear with an empty JSON body. The reply's "next_id" (0 when it does
// not decode); a transport error or a status outside 200..299 fails with the text for
// dnsTestResultLabel ("Не удалось очистить журнал: ...").
Result<std::uint64_t> clearDNSProxyEvents(platform::HTTPClient& http, const std::string& baseURL = serviceAPIBaseURL());

struct DNSDomainTestOutcome {
  // The service answered with a test record ("ok" true or false): the live view fetches the
  // test's own event next.
  bool answered = false;
  // dnsTestResultLabel's text.
  std::string text;
};

// GET /dns-proxy/test?domain=<the domain as an escaped query component> (12 s).
DNSDomainTestOutcome testDNSProxyDomain(platform::HTTPClient& http, std::string_view domain,
                                        const std::string& baseURL = serviceAPIBaseURL());

}  // namespace vk
