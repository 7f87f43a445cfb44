// Once the proxy runs, DNS works again and the rules server may be reachable: the online
// refresh of the domain rules is run again, up to four attempts after pauses of 0, 3, 10 and
// 30 s. Runs as its own task under "domain-rules-online".
#pragma once

#include <array>
#include <chrono>
#include <memory>

#include "guiviews/dns/dns_proxy_flows_deps.h"

namespace vk {

inline constexpr const char* kDomainRulesResyncTaskLabel = "Повторная синхронизация доменных правил";
inline constexpr std::array<std::chrono::seconds, 4> kDomainRulesResyncPauses{
    std::chrono::seconds(0), std::chrono::seconds(3), std::chrono::seconds(10), std::chrono::seconds(30)};

// Nothing when the rules refresh is not wired in. With a yield, the retry gives way to the
// user's next start, stop or restore: it ends at its next pause or before it applies the rules
// (which would hand the service a configuration the user's action is changing), and an apply
// under way finishes before that action begins.
void retryDomainRulesOnlineAfterDNSReady(const DNSProxyFlowDeps& d, GUITaskYield* yield = nullptr);

// Queues the retry as a background job: it never holds the action buttons, so the user can
// stop what they just started while the rules server is out of reach.
void queueDomainRulesResync(const std::shared_ptr<const DNSProxyFlowDeps>& d);

}  // namespace vk
