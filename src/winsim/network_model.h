// The simulated machine's adapters as Windows' network readers see them: the adapter list, the
// DNS settings per interface and family with the servers Windows derives from them, the
// Tcpip/Tcpip6 interface keys of the registry, the route rows of both families and the IP
// interface rows.
//
// An adapter of network.json, beside the fields routing_table.h reads:
//   "guid": "{...}", "ifIndex": 6, "ipv6IfIndex": 6 (default: ifIndex), "alias", "description",
//   "ifType": 6, "status": "Up" (or "Down", "Testing", "Dormant", "Not Present",
//   "Lower Layer Down"), "hardware": true (default), "networkGUID": "{...}",
//   "ipv4"/"ipv6": {"enabled", "dhcp", "addresses", "gateway", "metric", "connected" (default
//   true), "dhcpServer" (ipv4)},
//   "dns": {"ipv4": {...}, "ipv6": {...}}, one family each:
//     "source": "dhcp" | "static"   where the servers come from
//     "nameServer": "a,b"           the registry's NameServer value; a missing key: no value
//     "dhcpServers": [...]          what DHCP (or router advertisements) hand out
//     "placeholders": true          IPv6 without any server lists fec0:0:0:ffff::1 to ::3
//   A family missing from "dns" has no Tcpip/Tcpip6 interface key.
//   "bindings": {"ms_tcpip6": true}   the adapter's TCP/IPv6 binding, on or off; a "bindings"
//     object without "ms_tcpip6": the adapter has no such binding; no "bindings": it is on.
//     Without an enabled binding the adapter has no IPv6 interface (the ipv6 family reads as
//     disabled).
// Windows uses a non-blank NameServer over DHCP; a disabled family lists no server.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "winsim/state.h"

namespace vk::winsim {

struct SimDNSSettings {
  bool keyPresent = false;
  std::string source = "dhcp";
  std::optional<std::string> nameServer;
  std::vector<std::string> dhcpServers;
  bool placeholders = true;
};

struct SimFamily {
  bool enabled = false;
  bool dhcp = false;
  bool connected = true;
  std::vector<std::string> addresses;  // "a/len"
  std::string gateway;
  std::uint32_t metric = 0;
  std::string dhcpServer;
  SimDNSSettings dns;
};

struct SimAdapter {
  std::string guid;
  std::uint32_t ifIndex = 0;
  std::uint32_t ipv6IfIndex = 0;
  std::string alias;
  std::string description;
  std::uint32_t ifType = 6;
  std::string status;
  bool hardware = true;
  std::string networkGUID;
  SimFamily ipv4;
  SimFamily ipv6;
  std::optional<bool> tcpip6Binding = true;  // nothing: no ms_tcpip6 binding

  const SimFamily& family(bool v6) const { return v6 ? ipv6 : ipv4; }
};

// The adapters in document order; a malformed entry fails with its position.
Result<std::vector<SimAdapter>> simAdapters(const nlohmann::ordered_json& network);
// The same from the machine's network document, handed out too when asked for.
Result<std::vector<SimAdapter>> simReadAdapters(const Machine& machine, nlohmann::ordered_json* networkOut = nullptr);

inline constexpr const char* kSimIPv6Placeholders[] = {"fec0:0:0:ffff::1", "fec0:0:0:ffff::2", "fec0:0:0:ffff::3"};

// The servers Windows uses for the family, in order (texts as configured, zones kept).
std::vector<std::string> simEffectiveDNSServers(const SimAdapter& adapter, bool v6);
// The NameServer servers split as Windows splits the value.
std::vector<std::string> simSplitNameServer(std::string_view value);

// IF_OPER_STATUS of a status text; 4 (unknown) for any other text.
int simOperStatus(std::string_view status);

// The adapter an "interface name" names: its index or, without regard to ASCII case, its alias.
const SimAdapter* simFindAdapter(const std::vector<SimAdapter>& adapters, std::string_view name);

// The interface key under HKLM\SYSTEM\CurrentControlSet\Services\Tcpip(6)\Parameters\Interfaces
// that a registry path names, if it names one of these (any case).
struct SimTcpipKeyPath {
  bool v6 = false;
  std::string guid;
};
std::optional<SimTcpipKeyPath> simTcpipInterfaceKeyPath(std::string_view fullKeyPath);
// The key's NameServer value; nothing when the key does not exist, an absent value inside when
// the key has none.
std::optional<std::optional<std::string>> simTcpipNameServer(const std::vector<SimAdapter>& adapters,
                                                             const SimTcpipKeyPath& key);

// One route row of either family: the IPv4 rows of routing_table.h (on-link ones included) or
// the "routes" entries with "family": "ipv6".
struct SimRouteRow {
  bool v6 = false;
  std::string destination;
  int prefixLength = 0;
  std::string nextHop;
  std::uint32_t ifIndex = 0;
  std::uint32_t metric = 0;
  bool loopback = false;
};
std::vector<SimRouteRow> simRouteRows(const nlohmann::ordered_json& network, bool v6);

// The DNS settings of one family of the adapter an interface name names, as netsh leaves them:
// source and NameServer. Fails with netsh's text when the name names no adapter with the family.
Status simSetDNSSource(nlohmann::ordered_json& network, std::string_view name, bool v6, const std::string& source,
                       const std::string& nameServer);

// Switches the ms_tcpip6 binding of the adapter with the GUID (any case) on or off; fails with
// Windows' text when the adapter has no such binding.
Status simSetTCPIP6Binding(nlohmann::ordered_json& network, std::string_view guid, bool enabled);

// Windows gives the adapter a new index (a driver reinstall, a replug): the adapter keeps its
// GUID, and its routes follow it.
Status simReenumerateAdapter(nlohmann::ordered_json& network, std::string_view guid, std::uint32_t newIndex);

}  // namespace vk::winsim
