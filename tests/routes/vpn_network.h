// A simulated machine with an ordinary connection and a VPN adapter, all on loopback
// addresses: "Ethernet" (index 6, 127.0.20.2/24) carries the default route through
// 127.0.20.1; "VPN" (index 9, 127.0.10.2/24) has the VPN gateway 127.0.10.1 on its link,
// which answers pings. Nothing on it sends a packet anywhere.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "base/result.h"
#include "winsim/state.h"

namespace vk::testing {

inline constexpr const char* kVPNGateway = "127.0.10.1";
inline constexpr int kVPNIfIndex = 9;
inline constexpr int kEthernetIfIndex = 6;

inline nlohmann::ordered_json vpnNetworkRoute(const std::string& destination, int prefixLength,
                                              const std::string& nextHop, int ifIndex, int metric) {
  return {{"family", "ipv4"},   {"destination", destination}, {"prefixLength", prefixLength}, {"nextHop", nextHop},
          {"ifIndex", ifIndex}, {"metric", metric},           {"persistent", false}};
}

inline Status writeVPNNetwork(const winsim::Machine& machine) {
  return machine.withState(winsim::Doc::network, [](nlohmann::ordered_json& doc) {
    nlohmann::ordered_json& adapters = doc["adapters"];
    if (!adapters.is_array() || adapters.empty()) return Status(fail("the fresh machine has no adapter"));
    nlohmann::ordered_json ethernet = adapters[0];
    ethernet["ifIndex"] = kEthernetIfIndex;
    ethernet["ipv4"]["addresses"] = nlohmann::ordered_json::array({"127.0.20.2/24"});
    ethernet["ipv4"]["gateway"] = "127.0.20.1";
    nlohmann::ordered_json vpn = adapters[0];
    vpn["guid"] = "{6B1D9C2E-0C55-4F3A-9E43-7A9E5B0D1F09}";
    vpn["ifIndex"] = kVPNIfIndex;
    vpn["alias"] = "VPN";
    vpn["description"] = "Simulated VPN Client Adapter";
    vpn["ipv4"]["addresses"] = nlohmann::ordered_json::array({"127.0.10.2/24"});
    vpn["ipv4"]["gateway"] = "";
    doc["adapters"] = nlohmann::ordered_json::array({ethernet, vpn});
    doc["routes"] = nlohmann::ordered_json::array({vpnNetworkRoute("0.0.0.0", 0, "127.0.20.1", kEthernetIfIndex, 0)});
    doc["reachability"] = {{kVPNGateway, true}};
    return Status{};
  });
}

// An adapter whose link is point-to-point (PPPoE, mobile broadband, a dial-up modem): one address
// of its own and the machine's default route on its link, which Windows shows with the next hop
// 0.0.0.0. Made from another adapter of the machine (for its DNS and bindings).
inline constexpr int kPointToPointIfIndex = 23;
inline constexpr int kIfTypePPP = 23;
inline nlohmann::ordered_json pointToPointAdapter(nlohmann::ordered_json like, const std::string& address) {
  like["guid"] = "{1F0C3A52-7B7E-4C1D-8E1A-2C5D0B6E9A23}";
  like["ifIndex"] = kPointToPointIfIndex;
  like.erase("ipv6IfIndex");
  like["alias"] = "Высокоскоростное подключение";
  like["description"] = "WAN Miniport (PPPOE)";
  like["ifType"] = kIfTypePPP;
  like["hardware"] = false;
  like.erase("networkGUID");
  like["ipv4"]["addresses"] = nlohmann::ordered_json::array({address + "/32"});
  like["ipv4"]["gateway"] = "0.0.0.0";
  return like;
}
inline nlohmann::ordered_json pointToPointDefaultRoute() {
  return vpnNetworkRoute("0.0.0.0", 0, "0.0.0.0", kPointToPointIfIndex, 0);
}

}  // namespace vk::testing
