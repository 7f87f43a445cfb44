// The simulated machine's IPv4 routing: the "routes" of network.json together with the
// on-link routes that Windows makes for every address of an adapter that is up.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <vector>

#include "base/ip_address.h"

namespace vk::winsim {

inline constexpr int kOnLinkRouteMetric = 256;

struct SimRoute {
  IPv4Bytes destination{};
  int prefixLength = 0;
  IPv4Bytes nextHop{};  // 0.0.0.0: on the link
  std::uint32_t ifIndex = 0;
  int metric = 0;
  int interfaceMetric = 0;  // the adapter's "ipv4" "metric"; Windows adds it to the route's
  bool onLink = false;      // made from an adapter address, not stored in "routes"
};

// The IPv4 addresses of an adapter that is up, with their prefix lengths.
struct SimInterfaceAddress {
  std::uint32_t ifIndex = 0;
  IPv4Bytes address{};
  int prefixLength = 0;
  int interfaceMetric = 0;
};
std::vector<SimInterfaceAddress> simInterfaceAddresses(const nlohmann::ordered_json& network);

// Every IPv4 route in force; entries that do not parse are left out.
std::vector<SimRoute> simIPv4Routes(const nlohmann::ordered_json& network);

bool simPrefixContains(const IPv4Bytes& destination, int prefixLength, const IPv4Bytes& address);

// The route Windows would choose: longest prefix, then the lowest sum of route and interface
// metric, then the lowest interface index. None when nothing leads there.
std::optional<SimRoute> simBestRoute(const nlohmann::ordered_json& network, const IPv4Bytes& destination);
std::optional<SimRoute> simBestRoute(const std::vector<SimRoute>& routes, const IPv4Bytes& destination);

// The interface whose on-link prefix holds the address (the lowest index when several do).
std::optional<std::uint32_t> simOnLinkInterface(const nlohmann::ordered_json& network, const IPv4Bytes& address);

}  // namespace vk::winsim
