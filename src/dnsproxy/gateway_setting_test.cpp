#include "dnsproxy/gateway_setting.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

platform::IPForwardRow defaultRoute(std::uint32_t ifIndex, IPv4Bytes nextHop) {
  platform::IPForwardRow row;
  row.interfaceIndex = ifIndex;
  row.family = platform::kAFInet;
  std::copy(nextHop.begin(), nextHop.end(), row.nextHop.begin());
  return row;
}

// The machine: Ethernet (6) on 192.0.2.2/24 with its router 192.0.2.1; VPN (9) on 10.8.0.2/24.
TEST(GatewaySettingTest, OnlyAGatewayOutsideTheMachinesLocalNetworksPasses) {
  const GatewaySettingLookups lookups{.lookup = [](const std::string& a) -> Result<DNSRouteChoice> {
                                        if (a.starts_with("192.0.2."))
                                          return DNSRouteChoice{6, "0.0.0.0", "192.0.2.2", 24};
                                        if (a.starts_with("10.8.0."))
                                          return DNSRouteChoice{9, "0.0.0.0", "10.8.0.2", 24};
                                        if (a.starts_with("100.64."))
                                          return DNSRouteChoice{23, "0.0.0.0", "100.64.0.9", 0};
                                        return DNSRouteChoice{6, "192.0.2.1", "192.0.2.2", 0};
                                      },
                                      .ipv4Routes =
                                          [] {
                                            return std::vector<platform::IPForwardRow>{defaultRoute(6, {192, 0, 2, 1})};
                                          },
                                      .interfaceMetric = [](std::uint32_t) { return 25u; }};
  const std::string onLAN =
      "это адрес в локальной сети этого компьютера (интерфейс 6), а нужен адрес шлюза "
      "VPN-подключения";
  const std::pair<const char*, std::string> cases[] = {
      {"10.8.0.1", ""},
      {"203.0.113.1", ""},  // behind the router: the start says so when it runs
      {"100.64.0.1", ""},   // a point-to-point link's default route
      {"not an address", ""},
      {"192.0.2.1", "Шлюз VPN «192.0.2.1» не принят: " + onLAN},
      {"192.0.2.77", "Шлюз VPN «192.0.2.77» не принят: " + onLAN},
      {"192.0.2.2", "Шлюз VPN «192.0.2.2» не принят: это адрес самого компьютера, а нужен адрес шлюза VPN-подключения"},
  };
  for (const auto& [gateway, refusal] : cases) {
    const Status checked = checkGatewayOnThisMachine(gateway, lookups);
    EXPECT_EQ(checked ? std::string() : checked.error().message(), refusal) << gateway;
  }

  // A full tunnel: the VPN's own default route through the gateway wins over the LAN's.
  GatewaySettingLookups fullTunnel = lookups;
  fullTunnel.ipv4Routes = [] {
    return std::vector<platform::IPForwardRow>{defaultRoute(6, {192, 0, 2, 1}), defaultRoute(9, {10, 8, 0, 1})};
  };
  fullTunnel.interfaceMetric = [](std::uint32_t ifIndex) { return ifIndex == 9 ? 1u : 25u; };
  EXPECT_TRUE(checkGatewayOnThisMachine("10.8.0.1", fullTunnel));
  EXPECT_FALSE(checkGatewayOnThisMachine("192.0.2.1", fullTunnel));
  // A route table that cannot be read refuses nothing it cannot see.
  GatewaySettingLookups unread = lookups;
  unread.ipv4Routes = []() -> Result<std::vector<platform::IPForwardRow>> { return fail("access denied"); };
  EXPECT_TRUE(checkGatewayOnThisMachine("192.0.2.77", unread));
}

}  // namespace
}  // namespace vk
