#include "winsim/network_changes.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/dns_machine_fixture.h"

namespace vk::winsim {
namespace {

using json = nlohmann::ordered_json;

std::vector<int> prefixLengths(const SimNetworkChanges& c) {
  std::vector<int> out;
  for (const SimRouteRow& r : c.routeChanges) out.push_back(r.prefixLength);
  return out;
}

TEST(SimNetworkChanges, EachDifferenceIsOneNotification) {
  const json one = simNetwork({{.index = 6, .alias = "Ethernet"}});
  json two = simNetwork({{.index = 6, .alias = "Ethernet"}, {.index = 9, .alias = "USB Ethernet"}});

  const SimNetworkChanges none = simNetworkChanges(one, one);
  EXPECT_EQ(none.interfaceChanges, 0);
  EXPECT_TRUE(none.routeChanges.empty());

  // A new adapter: its interface, its default route and its on-link routes.
  const SimNetworkChanges added = simNetworkChanges(one, two);
  EXPECT_EQ(added.interfaceChanges, 1);
  EXPECT_NE(std::find(prefixLengths(added).begin(), prefixLengths(added).end(), 0), prefixLengths(added).end());

  const SimNetworkChanges removed = simNetworkChanges(two, one);
  EXPECT_EQ(removed.interfaceChanges, 1);
  const auto removedPrefixes = prefixLengths(removed);
  EXPECT_NE(std::find(removedPrefixes.begin(), removedPrefixes.end(), 0), removedPrefixes.end());

  // A DNS change of one adapter is an interface change without a route change.
  json changed = one;
  changed["adapters"][0]["dns"]["ipv4"] = dhcpDNS({"127.0.0.54"});
  const SimNetworkChanges dns = simNetworkChanges(one, changed);
  EXPECT_EQ(dns.interfaceChanges, 1);
  EXPECT_TRUE(dns.routeChanges.empty());

  // A host route is a route change of its own prefix length only.
  json routed = one;
  routed["routes"].push_back({{"family", "ipv4"},
                              {"destination", "127.9.9.0"},
                              {"prefixLength", 24},
                              {"nextHop", "127.0.6.1"},
                              {"ifIndex", 6},
                              {"metric", 5},
                              {"persistent", false}});
  const SimNetworkChanges route = simNetworkChanges(one, routed);
  EXPECT_EQ(route.interfaceChanges, 0);
  EXPECT_EQ(prefixLengths(route), std::vector<int>{24});
}

}  // namespace
}  // namespace vk::winsim
