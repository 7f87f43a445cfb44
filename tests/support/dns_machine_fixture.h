// Simulated machines for the DNS readers' tests: adapters written straight into network.json.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/machine_fixture.h"

namespace vk {

using SimJSON = nlohmann::ordered_json;

// One family's DNS settings in the network model.
inline SimJSON dhcpDNS(std::vector<std::string> servers) {
  // An empty list still writes the key with an empty array, so the family is present but has no
  // servers.
  return {{"source", "dhcp"}, {"dhcpServers", std::move(servers)}};
}
inline SimJSON staticDNS(const std::string& nameServer) { return {{"source", "static"}, {"nameServer", nameServer}}; }

// Tests name just the fields that differ, in declaration order. Adapters sharing a network need
// distinct indexes, because GUID, address, gateway and route derive from the index.
struct SimAdapterSpec {
  int index = 6;
  std::string alias = "Ethernet";
  std::string guid;  // default: derived from the index
  SimJSON dns4 = dhcpDNS({"127.0.0.53"});
  SimJSON dns6 = dhcpDNS({});  // null: no Tcpip6 key
  bool ipv4 = true;
  bool ipv6 = true;
  std::string status = "Up";
  int metric = 25;
  bool defaultRoute = true;
  int ifType = 6;
  std::string description;  // default: "Simulated adapter <alias>"
};

// Only the low byte of the index enters the last two digits: 12 ends in 0C, and 268 would give the
// same GUID.
inline std::string simGUID(int index) {
  char buf[48];
  std::snprintf(buf, sizeof buf, "{6B29FC40-CA47-1067-B31D-00DD010662%02X}", index & 0xff);
  return buf;
}

inline SimJSON simAdapter(const SimAdapterSpec& s) {
  SimJSON dns = SimJSON::object();
  if (!s.dns4.is_null()) dns["ipv4"] = s.dns4;
  if (!s.dns6.is_null()) dns["ipv6"] = s.dns6;
  const std::string net = "127.0." + std::to_string(s.index) + ".";
  return {
      {"guid", s.guid.empty() ? simGUID(s.index) : s.guid},
      {"ifIndex", s.index},
      {"alias", s.alias},
      {"description", s.description.empty() ? "Simulated adapter " + s.alias : s.description},
      {"type", "ethernet"},
      {"ifType", s.ifType},
      {"status", s.status},
      {"ipv4",
       {{"enabled", s.ipv4},
        {"dhcp", true},
        {"addresses", SimJSON::array({net + "2/24"})},
        {"gateway", net + "1"},
        {"metric", s.metric}}},
      {"ipv6",
       {{"enabled", s.ipv6}, {"dhcp", true}, {"addresses", SimJSON::array()}, {"gateway", ""}, {"metric", s.metric}}},
      {"dns", dns}};
}

// The IPv4 default route through the adapter's gateway.
inline SimJSON simDefaultRoute(int index) {
  // The next hop repeats the gateway that simAdapter builds from the same index; change both
  // together.
  return {{"family", "ipv4"},   {"destination", "0.0.0.0"},
          {"prefixLength", 0},  {"nextHop", "127.0." + std::to_string(index) + ".1"},
          {"ifIndex", index},   {"metric", 0},
          {"persistent", false}};
}

inline SimJSON simNetwork(const std::vector<SimAdapterSpec>& specs) {
  SimJSON adapters = SimJSON::array(), routes = SimJSON::array();
  for (const SimAdapterSpec& s : specs) {
    adapters.push_back(simAdapter(s));
    // Without this flag the adapter is still listed, with its gateway, but gets no route.
    if (s.defaultRoute) routes.push_back(simDefaultRoute(s.index));
  }
  return {{"adapters", adapters}, {"routes", routes}, {"reachability", SimJSON::object()}};
}

class DNSMachineTest : public winsim::MachineTest {
 protected:
  // Replaces the placeholder machine, so a derived SetUp must call this one before using the
  // helpers.
  void SetUp() override { machine_ = openMachine(); }
  void setNetwork(const SimJSON& network) {
    auto st = machine_.withState(winsim::Doc::network, [&](SimJSON& doc) {
      // Replaces the whole document, so adapters from an earlier call are gone.
      doc = network;
      return Status{};
    });
    // A failed assertion leaves only this helper; the calling test carries on.
    ASSERT_TRUE(st) << st.error().message();
  }
  void setMachineValue(const std::string& key, const SimJSON& value) {
    auto st = machine_.withState(winsim::Doc::machine, [&](SimJSON& doc) {
      // Sets one key and keeps the rest of the document.
      doc[key] = value;
      return Status{};
    });
    ASSERT_TRUE(st) << st.error().message();
  }
  winsim::Machine machine_ = winsim::Machine::at("");
};

}  // namespace vk
