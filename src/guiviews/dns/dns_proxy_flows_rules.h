// Once the proxy runs, DNS works again and the rules server may be reachable: the online
// refresh of the domain rules is run again, up to four attempts after pauses of 0, 3, 10 and
// 30 s. Runs as its own task under "domain-rules-online".
#pragma once

#include <array>
#include <chrono>

#include "guiviews/dns/dns_proxy_flows_deps.h"

namespace vk {

inline constexpr const char* kDomainRulesResyncTaskLabel = "Повторная синхронизация доменных правил";
inline constexpr std::array<std::chrono::seconds, 4> kDomainRulesResyncPauses{
    std::chrono::seconds(0), std::chrono::seconds(3), std::chrono::seconds(10), std::chrono::seconds(30)};

// Nothing when the rules refresh is not wired in.
void retryDomainRulesOnlineAfterDNSReady(const DNSProxyFlowDeps& d);

}  // namespace vk
