/*
 * Calls each hook against a real run state and stop flag, then looks at the returned verdict or at
 * the state's snapshot.
 */
#include "dnsproxy/dns_ipv6_hooks.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

TEST(DNSIPv6HooksTest, AStopCancelsOnlyWhileItMatters) {
  struct Case {
    int stopping, claimed, stopRequested;
    // A stop request counts only once a start is claimed: 0,0,1 carries on and 0,1,1 cancels,
    // while a stopping service cancels by itself.
    bool cancelled;
  } cases[] = {{0, 0, 0, false}, {1, 0, 0, true}, {0, 1, 0, false}, {0, 0, 1, false}, {0, 1, 1, true}};
  for (const Case& c : cases) {
    // Each row needs a fresh state, or an earlier row's claim or stop request would carry over.
    DNSProxyRunState state;
    std::atomic<int> stopping{c.stopping};
    if (c.claimed != 0) {
      ASSERT_TRUE(state.claimDNSProxyStart());
    }
    if (c.stopRequested != 0) state.requestDNSProxyStop();
    EXPECT_EQ(proxyDNSIPv6BindingHooks(state, stopping).enableCancelled(), c.cancelled)
        << c.stopping << c.claimed << c.stopRequested;
  }
}

TEST(DNSIPv6HooksTest, TheRememberedSupportAndItsRequirementReachTheStatus) {
  DNSProxyRunState state;
  std::atomic<int> stopping{0};
  const DNSIPv6SupportStatus s{.OK = true,
                               .Required = true,
                               .Interfaces = {{.InterfaceIndex = 7, .InterfaceAlias = "Ethernet", .Detected = true}},
                               .Message = "TCP/IPv6 отключён хотя бы на одном интерфейсе, используемом для DNS"};
  proxyDNSIPv6BindingHooks(state, stopping).rememberDNSIPv6Support(s);
  const DNSProxyRuntimeRecord r = state.snapshot();
  EXPECT_EQ(r.ipv6Support, s);
  EXPECT_TRUE(r.ipv6Required);
}

}  // namespace
}  // namespace vk
