// The documents of a fresh machine: one Ethernet adapter whose DNS comes from DHCP at a
// loopback address, the Windows services the system looks at (Internet Connection Sharing), no
// processes, a user who is not an administrator, an English Windows whose programs take the
// time they take on a real one.
#include <cstdint>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "base/ascii.h"
#include "winsim/state.h"

namespace vk::winsim {
namespace {

using json = nlohmann::ordered_json;

// A random (version 4) GUID in the registry's lower-case form without braces.
std::string randomGuid() {
  static thread_local std::mt19937_64 rng{std::random_device{}()};
  const std::uint64_t hi = rng(), lo = rng();
  char buf[40];
  std::snprintf(buf, sizeof buf, "%08x-%04x-4%03x-%04x-%012llx", static_cast<unsigned>(hi >> 32),
                static_cast<unsigned>((hi >> 16) & 0xFFFF), static_cast<unsigned>(hi & 0x0FFF),
                static_cast<unsigned>(0x8000 | ((lo >> 48) & 0x3FFF)),
                static_cast<unsigned long long>(lo & 0xFFFFFFFFFFFFULL));
  return buf;
}

json defaultRegistry() {
  return json{
      {"keys",
       json::array({json{
           {"path", "HKLM\\SOFTWARE\\Microsoft\\Cryptography"},
           {"values", json::array({json{{"name", "MachineGuid"}, {"type", "REG_SZ"}, {"data", randomGuid()}}})}}})}};
}

json dnsFromDHCP(json dhcpServers) {
  return json{{"source", "dhcp"}, {"nameServer", ""}, {"dhcpServers", std::move(dhcpServers)}};
}

// Addresses are loopback ones so that nothing the simulation hands out points off the machine.
json defaultNetwork() {
  const int ifIndex = 6;
  json adapter = {
      {"guid", "{" + asciiUpperCopy(randomGuid()) + "}"},
      {"ifIndex", ifIndex},
      {"alias", "Ethernet"},
      {"description", "Simulated Ethernet Adapter"},
      {"type", "ethernet"},
      {"ifType", 6},
      {"status", "Up"},
      {"mac", "02-00-5E-10-00-02"},
      {"mtu", 1500},
      {"ipv4",
       {{"enabled", true},
        {"dhcp", true},
        {"addresses", json::array({"127.0.10.2/24"})},
        {"gateway", "127.0.10.1"},
        {"metric", 25}}},
      {"ipv6", {{"enabled", true}, {"dhcp", true}, {"addresses", json::array()}, {"gateway", ""}, {"metric", 25}}},
      {"dns", {{"ipv4", dnsFromDHCP(json::array({"127.0.0.53"}))}, {"ipv6", dnsFromDHCP(json::array())}}},
  };
  json route = {{"family", "ipv4"},        {"destination", "0.0.0.0"}, {"prefixLength", 0},
                {"nextHop", "127.0.10.1"}, {"ifIndex", ifIndex},       {"metric", 0},
                {"persistent", false}};
  return json{{"adapters", json::array({std::move(adapter)})},
              {"routes", json::array({std::move(route)})},
              {"reachability", {{"127.0.10.1", true}}}};
}

// Internet Connection Sharing as Windows installs it: a shared svchost service, started on demand
// (by its triggers), stopped.
json sharedAccessService() {
  return json{{"name", "SharedAccess"},
              {"displayName", "Internet Connection Sharing (ICS)"},
              {"binaryPathName", "C:\\Windows\\System32\\svchost.exe -k netsvcs -p"},
              {"startType", "demand"},
              {"serviceType", 0x20},
              {"errorControl", 1},
              {"loadOrderGroup", ""},
              {"dependencies", json::array()},
              {"serviceStartName", "LocalSystem"},
              {"description",
               "Provides network address translation, addressing, name resolution and/or intrusion prevention "
               "services for a home or small office network."},
              {"status", {{"state", "STOPPED"}, {"pid", 0}}}};
}

}  // namespace

json defaultDocument(Doc doc) {
  switch (doc) {
    case Doc::registry:
      return defaultRegistry();
    case Doc::network:
      return defaultNetwork();
    case Doc::services:
      return json{{"services", json::array({sharedAccessService()})}};
    case Doc::processes:
      return json{{"processes", json::array()}, {"tcpOwners", json::array()}, {"udpOwners", json::array()}};
    case Doc::machine:
      return json{{"administrator", false}, {"elevationPolicy", "accept"}, {"uiLanguage", "en-US"}, {"timeScale", 1}};
  }
  return json::object();
}

}  // namespace vk::winsim
