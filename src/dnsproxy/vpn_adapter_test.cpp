/*
 * Checks isVPNAdapter against a table of made-up adapter facts, so no real adapter is needed.
 * Ordinary adapters must be refused, and the others accepted by interface type, description or
 * driver entry.
 */
#include "dnsproxy/vpn_adapter.h"

#include <gtest/gtest.h>

#include "platform/network.h"

namespace vk {
namespace {

// The accepted rows mostly carry a single telling fact: "Office" has only its PPP type, and the
// "Adapter" rows only a type or one driver field. The last row has a neutral description and is
// found by the driver's own, where "tap-windows" matches after lower-casing.
TEST(VPNAdapterTest, TheTypeTheDescriptionOrTheDriverTellsAVPNAdapter) {
  struct Case {
    VPNAdapterFacts facts;
    bool vpn;
  };
  // The Hyper-V row shows that a virtual adapter is not enough: its description holds none of the
  // searched words.
  const Case cases[] = {
      {{.ifType = platform::kIfTypeEthernet, .description = "Intel(R) Ethernet Connection I219-V", .driver = {}},
       false},
      {{.ifType = platform::kIfTypeWiFi, .description = "Intel(R) Wi-Fi 6 AX201 160MHz", .driver = {}}, false},
      {{.ifType = platform::kIfTypeEthernet, .description = "Hyper-V Virtual Ethernet Adapter", .driver = {}}, false},
      {{.ifType = platform::kIfTypeEthernet, .description = "VPN Client Adapter - VPN", .driver = {}}, true},
      {{.ifType = platform::kIfTypeEthernet, .description = "TAP-Windows Adapter V9", .driver = {}}, true},
      {{.ifType = 53, .description = "WireGuard Tunnel", .driver = {}}, true},
      {{.ifType = 53, .description = "Wintun Userspace Tunnel", .driver = {}}, true},
      {{.ifType = platform::kIfTypePPP, .description = "Office", .driver = {}}, true},
      {{.ifType = platform::kIfTypeTunnel, .description = "Adapter", .driver = {}}, true},
      // Known by its class entry alone, whatever Windows calls it.
      {{.ifType = platform::kIfTypeEthernet,
        .description = "Adapter",
        .driver = {.componentId = "NeoAdapter_Office", .driverDesc = "", .service = ""}},
       true},
      {{.ifType = platform::kIfTypeEthernet,
        .description = "Adapter",
        .driver = {.componentId = "", .driverDesc = "", .service = "Neo_Office"}},
       true},
      {{.ifType = platform::kIfTypeEthernet,
        .description = "Adapter #2",
        .driver = {.componentId = "tap0901", .driverDesc = "TAP-Windows Adapter V9", .service = "tap0901"}},
       true},
  };
  // The loop goes on after a mismatch, and the description printed helps to find the row.
  for (const Case& c : cases) EXPECT_EQ(isVPNAdapter(c.facts), c.vpn) << c.facts.description;
}

}  // namespace
}  // namespace vk
