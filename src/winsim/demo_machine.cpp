/*
 * Turns a fresh machine into the demo machine in three steps: the network document, the VPN
 * client, then the messenger with its file, process and connections. The network step comes first
 * because it replaces the whole adapter and route lists, which would drop entries added before it.
 * The first error ends the work and is returned; earlier steps are not undone.
 */
#include "winsim/demo_machine.h"

#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>

#include "winsim/state_files.h"
#include "winsim/vpn_client.h"

namespace vk::winsim {
namespace {

using json = nlohmann::ordered_json;

constexpr int kEthernetIfIndex = 6;
constexpr std::uint32_t kEstablished = 5;

// The messenger: its file, its process, and its connections from the Ethernet address to its
// public server and to its own helper on loopback (which no route is for).
Status addDemoApp(const Machine& machine) {
  // The Windows path is turned into a path on the host, whose parent directories must exist before
  // the file can be written.
  auto file = machine.hostPath(kDemoAppImage);
  if (!file) return fail(file.error());
  if (Status st = detail::makeDirs(std::filesystem::path(*file).parent_path().string()); !st) return st;
  // "MZ" is the signature that opens a Windows executable; the file holds nothing more.
  if (Status st = detail::writeFileReplacing(*file, "MZ"); !st) return st;
  return machine.withState(Doc::processes, [](json& doc) -> Status {
    // Indexing a missing key inserts null, so this also covers a document without the list.
    // Entries already in a list are kept, and the messenger is appended to them.
    if (!doc["processes"].is_array()) doc["processes"] = json::array();
    if (!doc["tcpOwners"].is_array()) doc["tcpOwners"] = json::array();
    doc["processes"].push_back({{"pid", kDemoAppPid}, {"name", "Messenger.exe"}, {"imagePath", kDemoAppImage}});
    // The pid is what ties a connection to its process, so both rows carry the one given to the
    // process above.
    doc["tcpOwners"].push_back({{"state", kEstablished},
                                {"localAddress", kDemoEthernetAddress},
                                {"localPort", 50312},
                                {"remoteAddress", kDemoAppPeer},
                                {"remotePort", 443},
                                {"pid", kDemoAppPid}});
    doc["tcpOwners"].push_back({{"state", kEstablished},
                                {"localAddress", "127.0.0.1"},
                                {"localPort", 50313},
                                {"remoteAddress", "127.0.0.1"},
                                {"remotePort", 50400},
                                {"pid", kDemoAppPid}});
    return {};
  });
}

}  // namespace

Status makeDemoMachine(const Machine& machine) {
  if (Status st = machine.withState(
          Doc::network,
          [](json& doc) -> Status {
            // A missing list shows up here as null and takes the error return below, as an empty
            // one does.
            json& adapters = doc["adapters"];
            if (!adapters.is_array() || adapters.empty()) {
              return fail("winsim: the fresh machine has no adapter");
            }
            // A copy, so fields not set below keep the fresh machine's values, and so it survives
            // the replacement of the list it came from.
            json ethernet = adapters[0];
            ethernet["ifIndex"] = kEthernetIfIndex;
            ethernet["ipv4"]["addresses"] = json::array({std::string(kDemoEthernetAddress) + "/24"});
            ethernet["ipv4"]["gateway"] = kDemoEthernetGateway;
            ethernet["dns"]["ipv4"] = {
                {"source", "dhcp"}, {"nameServer", ""}, {"dhcpServers", json::array({kDemoRouterDNS})}};
            doc["adapters"] = json::array({std::move(ethernet)});
            // A prefix length of 0 matches any IPv4 address, making this the default route. Its
            // ifIndex must equal the adapter's, here 6 for both.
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
  if (Status st = installVPNClient(machine, vpn); !st) return st;
  return addDemoApp(machine);
}

}  // namespace vk::winsim
