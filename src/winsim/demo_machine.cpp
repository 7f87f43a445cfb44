#include "winsim/demo_machine.h"

#include <nlohmann/json.hpp>
#include <string>

#include "winsim/vpn_client.h"

namespace vk::winsim {
namespace {

using json = nlohmann::ordered_json;

constexpr int kEthernetIfIndex = 6;

}  // namespace

Status makeDemoMachine(const Machine& machine) {
  if (Status st = machine.withState(
          Doc::network,
          [](json& doc) -> Status {
            json& adapters = doc["adapters"];
            if (!adapters.is_array() || adapters.empty()) {
              return fail("winsim: the fresh machine has no adapter");
            }
            json ethernet = adapters[0];
            ethernet["ifIndex"] = kEthernetIfIndex;
            ethernet["ipv4"]["addresses"] = json::array({std::string(kDemoEthernetAddress) + "/24"});
            ethernet["ipv4"]["gateway"] = kDemoEthernetGateway;
            ethernet["dns"]["ipv4"] = {
                {"source", "dhcp"}, {"nameServer", ""}, {"dhcpServers", json::array({kDemoRouterDNS})}};
            doc["adapters"] = json::array({std::move(ethernet)});
            doc["routes"] = json::array({json{{"family", "ipv4"},
                                              {"destination", "0.0.0.0"},
                                              {"prefixLength", 0},
                                              {"nextHop", kDemoEthernetGateway},
                                              {"ifIndex", kEthernetIfIndex},
                                              {"metric", 0},
                                              {"persistent", false}}});
            doc["reachability"] = {{kDemoEthernetGateway, true}, {kDemoVPNGateway, true}};
            return {};
          });
      !st) {
    return st;
  }
  // A driver newer than the crash-prone one, so the start asks for no consent.
  VPNClientOptions vpn;
  vpn.address = kDemoVPNAddress;
  vpn.driverVersion = {4, 43, 0, 9799};
  return installVPNClient(machine, vpn);
}

}  // namespace vk::winsim
