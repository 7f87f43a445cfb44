// The TCP/IPv6 bindings' reach into the proxy: a stop cancels an enabling before it changes a
// binding, and every inspection or enabling they remember lands in the proxy's run state.
#pragma once

#include <atomic>

#include "dnsproxy/proxy_state.h"
#include "systemdns/dns_ipv6_bindings.h"

namespace vk {

DNSIPv6BindingHooks proxyDNSIPv6BindingHooks(DNSProxyRunState& state, const std::atomic<int>& serviceStopping);

}  // namespace vk
