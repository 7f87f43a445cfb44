// The proxy's start as a conversation with the service: POST /dns-proxy/start, then the
// service's staged start followed through the fast status every 750 ms until the proxy runs,
// the start ends without one, or 180 s have passed. Each new stage is shown once in the
// DNS-proxy page's status line and in both simple-mode status lines. Background only.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/result.h"
#include "dnsproxy/dns_proxy_status_record.h"
#include "guiviews/dns/dns_proxy_flows_deps.h"

namespace vk {

inline constexpr std::chrono::seconds kDNSProxyStartRequestTimeout{8};
inline constexpr std::chrono::milliseconds kDNSProxyStartPollInterval{750};
inline constexpr std::chrono::seconds kDNSProxyStartDeadline{180};

// The last status seen, and the error; none when the proxy runs.
struct DNSProxyStartOutcome {
  ServiceDNSProxyStatus status;
  std::optional<Error> error;
};

DNSProxyStartOutcome requestDNSProxyStart(const DNSProxyFlowDeps& d);

// Why a start ended with the proxy neither running nor starting: the status's last error,
// else its message unless that is the status reply's own, else a fixed text.
std::string dnsProxyStartEndedText(const ServiceDNSProxyStatus& status);

}  // namespace vk
