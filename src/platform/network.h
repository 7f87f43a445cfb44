// The IP Helper API as plain records: the adapter list (GetAdaptersAddresses), the route
// tables (GetIpForwardTable2), IP interface rows (GetIpInterfaceEntry) and interface rows
// (GetIfEntry2Ex). Values keep Windows' meaning (families 2 and 23, OperStatus and IfType
// numbers, adapter flags), so the callers apply Windows' rules to them.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "base/address_family.h"
#include "base/result.h"

namespace vk::platform {

using ::vk::kAFInet;
using ::vk::kAFInet6;

inline constexpr std::uint32_t kIfTypeEthernet = 6;
inline constexpr std::uint32_t kIfTypePPP = 23;  // dial-up, PPPoE and Windows' own VPN connections
inline constexpr std::uint32_t kIfTypeSoftwareLoopback = 24;
inline constexpr std::uint32_t kIfTypeWiFi = 71;
inline constexpr std::uint32_t kIfTypeTunnel = 131;

// IP_ADAPTER_ADDRESSES.Flags
inline constexpr std::uint32_t kAdapterDHCPEnabled = 0x04;
inline constexpr std::uint32_t kAdapterIPv4Enabled = 0x80;
inline constexpr std::uint32_t kAdapterIPv6Enabled = 0x100;

// One SOCKET_ADDRESS: the family and length of its sockaddr and the address bytes (4 used for
// AF_INET). A length below the family's sockaddr size marks an entry Windows' readers skip.
struct SocketAddress {
  int family = 0;
  int length = 0;
  std::array<std::uint8_t, 16> bytes{};
  std::uint32_t scopeID = 0;  // AF_INET6 only
};

struct UnicastAddress {
  SocketAddress address;
  std::uint8_t onLinkPrefixLength = 0;
  int dadState = 0;  // 4: preferred
};

// One IP_ADAPTER_ADDRESSES entry, in Windows' order of the list.
struct NetworkAdapter {
  std::uint32_t ifIndex = 0;
  std::uint32_t ipv6IfIndex = 0;
  std::uint64_t luid = 0;
  std::string adapterName;  // the interface GUID in braces
  std::string friendlyName;
  std::string description;
  std::uint32_t ifType = 0;
  int operStatus = 0;  // IF_OPER_STATUS: 1 up, 2 down, ...
  std::uint32_t flags = 0;
  std::vector<UnicastAddress> unicastAddresses;
  std::vector<SocketAddress> dnsServers;  // both families, in Windows' order
  std::vector<SocketAddress> gateways;
  SocketAddress dhcpv4Server;
  std::string networkGUID;  // "{...}"; all zero when unknown
  std::uint32_t ipv4Metric = 0;
  std::uint32_t ipv6Metric = 0;
};

// GetAdaptersAddresses(AF_UNSPEC, skip anycast and multicast, with gateways and all
// interfaces): a size query, then up to three fetches while the list keeps growing. Errors:
// "GetAdaptersAddresses(size): ...", "GetAdaptersAddresses: ..." and
// "GetAdaptersAddresses retries exhausted: ...", each wrapping Windows' text.
Result<std::vector<NetworkAdapter>> readNetworkAdapters();

// One MIB_IPFORWARD_ROW2.
struct IPForwardRow {
  std::uint32_t interfaceIndex = 0;
  int family = 0;
  std::array<std::uint8_t, 16> destination{};
  std::uint8_t prefixLength = 0;
  std::array<std::uint8_t, 16> nextHop{};
  std::uint32_t metric = 0;
  bool loopback = false;
};

// The whole route table of one family (kAFInet or kAFInet6), released before returning.
Result<std::vector<IPForwardRow>> readIPForwardTable(int family);

// The parts of one MIB_IPINTERFACE_ROW the system reads.
struct IPInterfaceEntry {
  std::uint32_t interfaceIndex = 0;
  int family = 0;
  bool connected = false;
  std::uint32_t metric = 0;
};

// Fails (Windows' text) when the family is not bound to the interface or the index is unknown.
Result<IPInterfaceEntry> readIPInterfaceEntry(int family, std::uint32_t interfaceIndex);

// The parts of one MIB_IF_ROW2 (GetIfEntry2Ex, normal level) the system reads.
struct InterfaceRow {
  std::uint32_t interfaceIndex = 0;
  bool hardwareInterface = false;
};

// By LUID, or by index when the LUID is 0.
Result<InterfaceRow> readInterfaceRow(std::uint64_t luid, std::uint32_t interfaceIndex);

}  // namespace vk::platform
