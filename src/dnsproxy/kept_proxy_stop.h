// A proxy the service keeps answering because the Windows DNS could not be given back ends with
// the service. What the service's stop, removal and file update say of it, before they act and
// after, for the window and the one-shot commands alike.
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "core/service_api_client.h"
#include "dnsproxy/dns_proxy_status_record.h"
#include "platform/http_client.h"
#include "systemdns/dns_proxy_listing.h"

namespace vk {

// The one-shot commands wait no longer than this for the service to say whether it keeps it.
inline constexpr std::chrono::milliseconds kKeptProxyQueryTimeout{2000};

// The status's own words for a kept proxy (its last error); empty when the proxy is not kept.
std::string keptProxyNoteOf(const ServiceDNSProxyStatus& status);
// GET /dns-proxy/status?fast=1 and keptProxyNoteOf; empty when the answer is not a good status
// (no service, another reply): then nothing is known to be at stake.
std::string queryKeptProxyNote(platform::HTTPClient& http, std::chrono::milliseconds timeout,
                               const std::string& baseURL = serviceAPIBaseURL());
// Before the action: the PC would be left without DNS; the Windows setting to change, on the
// adapters named (none: not named); the service's note (empty: left out).
std::string keptProxyServiceStopWarning(const std::string& note, const std::vector<std::string>& adapters = {});
// After the action, while the Windows DNS still lists the proxy on the adapters named.
std::string keptProxyServiceStopResultText(const std::string& label, const std::vector<std::string>& adapters = {});
// After the action, by what Windows lists: the adapters on the proxy named, or, when the reading
// failed, that the DNS could not be read and may be left on the proxy; "" when nothing is left.
std::string keptProxyServiceStopLeftText(const std::string& label, const WindowsDNSOnProxy& left);

}  // namespace vk
