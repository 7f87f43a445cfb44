/*
 * Flattens the network document into plain route records and picks the best of them for an
 * address. Adapter addresses are read first; they yield the on-link routes and also supply the
 * interface metric that the stored routes need. Prefix comparisons work on addresses packed into
 * one 32-bit number. Malformed entries are skipped one by one, so a bad entry never hides its
 * neighbours. Nothing is kept between calls: each function works from its arguments alone.
 */
#include "winsim/routing_table.h"

#include <nlohmann/json.hpp>
#include <string>

#include "winsim/json_fields.h"

namespace vk::winsim {
namespace {

using json = nlohmann::ordered_json;

std::uint32_t toHost(const IPv4Bytes& ip) {
  return (std::uint32_t{ip[0]} << 24) | (std::uint32_t{ip[1]} << 16) | (std::uint32_t{ip[2]} << 8) | ip[3];
}

IPv4Bytes fromHost(std::uint32_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16), static_cast<std::uint8_t>(v >> 8),
          static_cast<std::uint8_t>(v)};
}

// The two ends are handled apart because shifting a 32-bit value by 32 is undefined. For 24, 1 <<
// 8 is 256, less one is 0xff, inverted 0xffffff00.
std::uint32_t maskOf(int prefixLength) {
  return prefixLength <= 0 ? 0 : prefixLength >= 32 ? 0xffffffffu : ~((1u << (32 - prefixLength)) - 1);
}

// A missing "enabled" counts as on, while one that is not a boolean counts as off. True also
// promises that "ipv4" is an object, which simInterfaceAddresses relies on.
bool adapterUp(const json& adapter) {
  auto status = textAt(adapter, "status");
  if (!status || *status != "Up") return false;
  auto v4 = adapter.find("ipv4");
  if (v4 == adapter.end() || !v4->is_object()) return false;
  auto enabled = v4->find("enabled");
  return enabled == v4->end() || (enabled->is_boolean() && enabled->get<bool>());
}

}  // namespace

bool simPrefixContains(const IPv4Bytes& destination, int prefixLength, const IPv4Bytes& address) {
  const std::uint32_t mask = maskOf(prefixLength);
  return (toHost(destination) & mask) == (toHost(address) & mask);
}

std::vector<SimInterfaceAddress> simInterfaceAddresses(const json& network) {
  std::vector<SimInterfaceAddress> out;
  auto adapters = network.find("adapters");
  if (adapters == network.end() || !adapters->is_array()) return out;
  for (const json& adapter : *adapters) {
    if (!adapter.is_object() || !adapterUp(adapter)) continue;
    auto ifIndex = integerAt<std::uint32_t>(adapter, "ifIndex", 1, 0xffffffffu);
    // Indexing a const json with an absent key is undefined, so this must stay behind the
    // adapterUp check.
    auto addresses = adapter["ipv4"].find("addresses");
    if (!ifIndex || addresses == adapter["ipv4"].end() || !addresses->is_array()) continue;
    for (const json& entry : *addresses) {
      if (!entry.is_string()) continue;
      const std::string text = entry.get<std::string>();
      const auto slash = text.find('/');
      // Without a slash, substr takes the whole text and the prefix stays 32.
      auto ip = parseIPv4(std::string_view(text).substr(0, slash));
      int prefix = 32;
      if (slash != std::string::npos) {
        try {
          std::size_t used = 0;
          prefix = std::stoi(text.substr(slash + 1), &used);
          // stoi stops at the first non-digit: "24x" gives 24 with 2 of 3 characters used, and is
          // skipped.
          if (used != text.size() - slash - 1) continue;
        } catch (const std::exception&) {
          continue;
        }
      }
      if (!ip || prefix < 0 || prefix > 32) continue;
      out.push_back({*ifIndex, *ip, prefix, integerAt<int>(adapter["ipv4"], "metric", 0, 9999).value_or(0)});
    }
  }
  return out;
}

std::vector<SimRoute> simIPv4Routes(const json& network) {
  std::vector<SimRoute> out;
  const std::vector<SimInterfaceAddress> addresses = simInterfaceAddresses(network);
  // An interface with no listed address gets metric 0, and its stored routes stay in the list.
  auto interfaceMetric = [&addresses](std::uint32_t ifIndex) {
    for (const SimInterfaceAddress& a : addresses) {
      if (a.ifIndex == ifIndex) return a.interfaceMetric;
    }
    return 0;
  };
  for (const SimInterfaceAddress& a : addresses) {
    out.push_back({.destination = fromHost(toHost(a.address) & maskOf(a.prefixLength)),
                   .prefixLength = a.prefixLength,
                   .nextHop = {},
                   .ifIndex = a.ifIndex,
                   .metric = kOnLinkRouteMetric,
                   .interfaceMetric = a.interfaceMetric,
                   .onLink = true});
  }
  auto routes = network.find("routes");
  if (routes == network.end() || !routes->is_array()) return out;
  for (const json& r : *routes) {
    if (!r.is_object()) continue;
    auto family = textAt(r, "family");
    // An entry without a family is taken as IPv4.
    if (family && *family != "ipv4") continue;
    auto dest = textAt(r, "destination");
    auto hop = textAt(r, "nextHop");
    auto prefix = integerAt<int>(r, "prefixLength", 0, 32);
    auto ifIndex = integerAt<std::uint32_t>(r, "ifIndex", 0, 0xffffffffu);
    auto metric = integerAt<int>(r, "metric", 0, 9999);
    if (!dest || !hop || !prefix || !ifIndex || !metric) continue;
    auto destIP = parseIPv4(*dest);
    auto hopIP = parseIPv4(*hop);
    if (!destIP || !hopIP) continue;
    out.push_back({.destination = *destIP,
                   .prefixLength = *prefix,
                   .nextHop = *hopIP,
                   .ifIndex = *ifIndex,
                   .metric = *metric,
                   .interfaceMetric = interfaceMetric(*ifIndex),
                   .onLink = false});
  }
  return out;
}

std::optional<SimRoute> simBestRoute(const json& network, const IPv4Bytes& destination) {
  return simBestRoute(simIPv4Routes(network), destination);
}

std::optional<SimRoute> simBestRoute(const std::vector<SimRoute>& routes, const IPv4Bytes& destination) {
  std::optional<SimRoute> best;
  auto cost = [](const SimRoute& r) { return r.metric + r.interfaceMetric; };
  for (const SimRoute& r : routes) {
    if (!simPrefixContains(r.destination, r.prefixLength, destination)) continue;
    // A /24 costing 500 beats a /0 costing 1, as cost counts only between equal prefixes. On a
    // full tie the earlier route stays, so an on-link route wins over a stored one from
    // simIPv4Routes.
    const bool better = !best || r.prefixLength > best->prefixLength ||
                        (r.prefixLength == best->prefixLength &&
                         (cost(r) < cost(*best) || (cost(r) == cost(*best) && r.ifIndex < best->ifIndex)));
    if (better) best = r;
  }
  return best;
}

std::optional<std::uint32_t> simOnLinkInterface(const json& network, const IPv4Bytes& address) {
  std::optional<std::uint32_t> found;
  for (const SimInterfaceAddress& a : simInterfaceAddresses(network)) {
    // Only the index decides here, not prefix length or metric: if interfaces 6 and 4 both cover
    // the address, the answer is 4.
    if (simPrefixContains(a.address, a.prefixLength, address) && (!found || a.ifIndex < *found)) found = a.ifIndex;
  }
  return found;
}

}  // namespace vk::winsim
