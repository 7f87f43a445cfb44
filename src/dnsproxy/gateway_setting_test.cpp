#include "dnsproxy/gateway_setting.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

platform::IPForwardRow defaultRoute(std::uint32_t ifIndex, IPv4Bytes nextHop, std::uint32_t metric = 0) {
  platform::IPForwardRow row;
  row.interfaceIndex = ifIndex;
  row.family = platform::kAFInet;
  row.metric = metric;
  std::copy(nextHop.begin(), nextHop.end(), row.nextHop.begin());
  return row;
}

std::string refusalOf(std::string_view gateway, const GatewaySettingLookups& lookups) {
  const Status checked = checkGatewayOnThisMachine(gateway, lookups);
  return checked ? std::string() : checked.error().message();
}

// The machine: Ethernet (6) on 192.0.2.2/24 with its router 192.0.2.1; the VPN adapter (9) on
// 10.8.0.2/24; a point-to-point link (23).
GatewaySettingLookups machineLookups() {
  return {.lookup = [](const std::string& a) -> Result<DNSRouteChoice> {
            if (a.starts_with("192.0.2.")) return DNSRouteChoice{6, "0.0.0.0", "192.0.2.2", 24};
            if (a.starts_with("10.8.0.")) return DNSRouteChoice{9, "0.0.0.0", "10.8.0.2", 24};
            if (a.starts_with("10.77.0.")) return DNSRouteChoice{7, "0.0.0.0", "10.77.0.2", 24};
            if (a.starts_with("100.64.")) return DNSRouteChoice{23, "0.0.0.0", "100.64.0.9", 0};
            return DNSRouteChoice{6, "192.0.2.1", "192.0.2.2", 0};
          },
          .ipv4Routes =
              [] {
                return std::vector<platform::IPForwardRow>{defaultRoute(6, {192, 0, 2, 1})};
              },
          .vpnAdapter = [](std::uint32_t ifIndex) -> Result<bool> { return ifIndex == 9; }};
}

std::string refused(std::string_view gateway, std::string_view why) {
  return "Шлюз VPN «" + std::string(gateway) + "» не принят: " + std::string(why) +
         ", а нужен адрес шлюза VPN-подключения";
}

TEST(GatewaySettingTest, OnlyAGatewayOutsideTheMachinesLocalNetworksPasses) {
  const GatewaySettingLookups lookups = machineLookups();
  const std::string onLAN = "это адрес в локальной сети этого компьютера (интерфейс 6)";
  const std::pair<const char*, std::string> cases[] = {
      {"10.8.0.1", ""},
      {"203.0.113.1", ""},  // behind the router: the start says so when it runs
      {"100.64.0.1", ""},   // a point-to-point link's default route
      {"not an address", ""},
      {"192.0.2.1", refused("192.0.2.1", onLAN)},
      {"192.0.2.77", refused("192.0.2.77", onLAN)},
      {"192.0.2.2", refused("192.0.2.2", "это адрес самого компьютера")},
  };
  for (const auto& [gateway, refusal] : cases) EXPECT_EQ(refusalOf(gateway, lookups), refusal) << gateway;

  // A route table that cannot be read refuses nothing it cannot see, nor an adapter that
  // cannot be read.
  GatewaySettingLookups unread = lookups;
  unread.ipv4Routes = []() -> Result<std::vector<platform::IPForwardRow>> { return fail("access denied"); };
  EXPECT_TRUE(checkGatewayOnThisMachine("192.0.2.77", unread));
  unread = lookups;
  unread.vpnAdapter = [](std::uint32_t) -> Result<bool> { return fail("no such adapter"); };
  EXPECT_TRUE(checkGatewayOnThisMachine("192.0.2.77", unread));
}

// The VPN adapter's own default route, however it compares with the LAN's, and another way out
// beside the LAN's: the adapter alone tells a VPN from a LAN.
TEST(GatewaySettingTest, TheAdapterNotTheCostOfItsRoutesTellsAVPNFromALAN) {
  struct Case {
    const char* name;
    std::vector<platform::IPForwardRow> routes;
  };
  const Case cases[] = {
      {"full tunnel, the cheapest", {defaultRoute(6, {192, 0, 2, 1}, 25), defaultRoute(9, {10, 8, 0, 1}, 1)}},
      {"the VPN's DHCP route, dearer", {defaultRoute(6, {192, 0, 2, 1}, 0), defaultRoute(9, {10, 8, 0, 1}, 35)}},
      {"through another host of the link", {defaultRoute(6, {192, 0, 2, 1}, 0), defaultRoute(9, {10, 8, 0, 254}, 5)}},
      {"a Wi-Fi way out beside the LAN", {defaultRoute(6, {192, 0, 2, 1}, 0), defaultRoute(7, {10, 77, 0, 1}, 10)}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GatewaySettingLookups lookups = machineLookups();
    lookups.ipv4Routes = [&c] { return c.routes; };
    EXPECT_EQ(refusalOf("10.8.0.1", lookups), "");
    EXPECT_EQ(refusalOf("192.0.2.1", lookups),
              refused("192.0.2.1", "это адрес в локальной сети этого компьютера (интерфейс 6)"));
  }
  GatewaySettingLookups wifi = machineLookups();
  wifi.ipv4Routes = [] {
    return std::vector<platform::IPForwardRow>{defaultRoute(6, {192, 0, 2, 1}), defaultRoute(7, {10, 77, 0, 1})};
  };
  EXPECT_EQ(refusalOf("10.77.0.1", wifi),
            refused("10.77.0.1", "это адрес в локальной сети этого компьютера (интерфейс 7)"));
}

TEST(GatewaySettingTest, AnAddressThatNamesNoHostIsRefused) {
  const GatewaySettingLookups lookups = machineLookups();
  const std::pair<const char*, const char*> cases[] = {
      {"0.0.0.0", "это нулевой адрес"},
      {"0.1.2.3", "это нулевой адрес"},
      {"127.0.0.1", "это адрес самого компьютера"},
      {"224.0.0.1", "это групповой адрес"},
      {"239.255.255.250", "это групповой адрес"},
      {"255.255.255.255", "это широковещательный адрес"},
      {"10.8.0.0", "это адрес самой сети (интерфейс 9)"},
      {"10.8.0.255", "это широковещательный адрес сети (интерфейс 9)"},
      {"192.0.2.255", "это широковещательный адрес сети (интерфейс 6)"},
  };
  for (const auto& [gateway, why] : cases) EXPECT_EQ(refusalOf(gateway, lookups), refused(gateway, why)) << gateway;
  // The rest of the loopback stands for outside servers of the simulated machine; a /31 link has
  // no network or broadcast address.
  EXPECT_EQ(refusalOf("127.0.10.1", lookups), "");
  GatewaySettingLookups pair = lookups;
  pair.lookup = [](const std::string&) -> Result<DNSRouteChoice> {
    return DNSRouteChoice{9, "0.0.0.0", "10.8.0.1", 31};
  };
  EXPECT_EQ(refusalOf("10.8.0.0", pair), "");
}

}  // namespace
}  // namespace vk
