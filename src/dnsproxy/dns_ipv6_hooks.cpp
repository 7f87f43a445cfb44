/*
 * Ties the IPv6 bindings to the proxy's run state through two lambdas that hold references, so
 * state and stop flag must outlive the hooks.
 */
#include "dnsproxy/dns_ipv6_hooks.h"

namespace vk {

DNSIPv6BindingHooks proxyDNSIPv6BindingHooks(DNSProxyRunState& state, const std::atomic<int>& serviceStopping) {
  return {.enableCancelled =
              [&state, &serviceStopping] {
                return serviceStopping.load() != 0 || (state.startClaimed() && state.stopRequested());
              },
          .rememberDNSIPv6Support = [&state](const DNSIPv6SupportStatus& s) { state.rememberDNSIPv6Support(s); }};
}

}  // namespace vk
