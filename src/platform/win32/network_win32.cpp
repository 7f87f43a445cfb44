// The IP Helper API readers.
#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers.
#include <iphlpapi.h>
#include <netioapi.h>

#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/network.h"
#include "platform/win32/network_rows_win32.h"
#include "platform/win32/wide.h"

namespace vk::platform {
namespace {

using win32::fromWide;
using win32::systemError;

// Shared by the sizing call and the reading call, so that both describe the same set of data.
// Gateways are filled in only when asked for.
constexpr ULONG kAdapterFlags =
    GAA_FLAG_SKIP_ANYCAST | GAA_FLAG_SKIP_MULTICAST | GAA_FLAG_INCLUDE_GATEWAYS | GAA_FLAG_INCLUDE_ALL_INTERFACES;

// Copies an address out of Windows' memory. A null pointer gives a default address. A family other
// than IPv4 or IPv6, or a length too short for its structure, keeps the family and length but
// leaves the bytes as they were initialised.
SocketAddress socketAddressOf(const SOCKET_ADDRESS& sa) {
  SocketAddress out;
  if (sa.lpSockaddr == nullptr) return out;
  out.family = sa.lpSockaddr->sa_family;
  out.length = sa.iSockaddrLength;
  if (out.family == AF_INET && out.length >= static_cast<int>(sizeof(sockaddr_in))) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa.lpSockaddr);
    std::memcpy(out.bytes.data(), &in->sin_addr, 4);
  } else if (out.family == AF_INET6 && out.length >= static_cast<int>(sizeof(sockaddr_in6))) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa.lpSockaddr);
    std::memcpy(out.bytes.data(), &in6->sin6_addr, 16);
    out.scopeID = in6->sin6_scope_id;
  }
  return out;
}

std::string guidText(const GUID& g) {
  // The text is 38 characters, 32 hex digits with four hyphens and two braces, so 40 leaves room
  // for the closing NUL.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                static_cast<unsigned long>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}

// Copies everything the adapter's linked lists hold, since they point into a buffer that
// readNetworkAdapters frees when it returns.
NetworkAdapter adapterOf(const IP_ADAPTER_ADDRESSES& a) {
  NetworkAdapter out;
  out.ifIndex = a.IfIndex;
  out.ipv6IfIndex = a.Ipv6IfIndex;
  out.luid = a.Luid.Value;
  // The name fields are checked because a std::string cannot be built from a null pointer.
  out.adapterName = a.AdapterName != nullptr ? a.AdapterName : "";
  out.friendlyName = a.FriendlyName != nullptr ? fromWide(a.FriendlyName) : "";
  out.description = a.Description != nullptr ? fromWide(a.Description) : "";
  out.ifType = a.IfType;
  out.operStatus = static_cast<int>(a.OperStatus);
  out.flags = a.Flags;
  for (auto* u = a.FirstUnicastAddress; u != nullptr; u = u->Next) {
    out.unicastAddresses.push_back({.address = socketAddressOf(u->Address),
                                    .onLinkPrefixLength = u->OnLinkPrefixLength,
                                    .dadState = static_cast<int>(u->DadState)});
  }
  for (auto* d = a.FirstDnsServerAddress; d != nullptr; d = d->Next)
    out.dnsServers.push_back(socketAddressOf(d->Address));
  for (auto* g = a.FirstGatewayAddress; g != nullptr; g = g->Next) out.gateways.push_back(socketAddressOf(g->Address));
  out.dhcpv4Server = socketAddressOf(a.Dhcpv4Server);
  out.networkGUID = guidText(a.NetworkGuid);
  out.ipv4Metric = a.Ipv4Metric;
  out.ipv6Metric = a.Ipv6Metric;
  return out;
}

struct FreeTable {
  void operator()(MIB_IPFORWARD_TABLE2* t) const { FreeMibTable(t); }
};

}  // namespace

// Asks for the size first, then reads into a buffer of that size. Having no adapters is an empty
// list and not an error.
Result<std::vector<NetworkAdapter>> readNetworkAdapters() {
  ULONG size = 0;
  ULONG rc = GetAdaptersAddresses(AF_UNSPEC, kAdapterFlags, nullptr, nullptr, &size);
  if (rc == ERROR_NO_DATA || (rc == NO_ERROR && size == 0)) return std::vector<NetworkAdapter>{};
  if (rc != ERROR_BUFFER_OVERFLOW) return fail(systemError(rc).wrap("GetAdaptersAddresses(size)"));
  if (size == 0) return std::vector<NetworkAdapter>{};
  // The adapters can grow between the two calls. A buffer that is too small makes Windows write
  // the new size into size, so the next round allocates enough; three rounds bound the loop.
  for (int attempt = 0; attempt < 3; ++attempt) {
    std::unique_ptr<std::uint8_t[]> buffer(new std::uint8_t[size]);
    auto* list = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get());
    rc = GetAdaptersAddresses(AF_UNSPEC, kAdapterFlags, nullptr, list, &size);
    if (rc == ERROR_BUFFER_OVERFLOW) continue;
    if (rc == ERROR_NO_DATA) return std::vector<NetworkAdapter>{};
    if (rc != NO_ERROR) return fail(systemError(rc).wrap("GetAdaptersAddresses"));
    std::vector<NetworkAdapter> out;
    for (auto* a = list; a != nullptr; a = a->Next) out.push_back(adapterOf(*a));
    return out;
  }
  // Reached only when each attempt overflowed, so rc is ERROR_BUFFER_OVERFLOW here.
  return fail(systemError(rc).wrap("GetAdaptersAddresses retries exhausted"));
}

IPForwardRow forwardRowOf(const MIB_IPFORWARD_ROW2& r) {
  IPForwardRow row;
  row.interfaceIndex = r.InterfaceIndex;
  row.family = r.DestinationPrefix.Prefix.si_family;
  // The family says which member of the address union is valid, and the next hop is read by the
  // destination's family. For any other family both addresses keep their initial bytes.
  if (row.family == AF_INET) {
    std::memcpy(row.destination.data(), &r.DestinationPrefix.Prefix.Ipv4.sin_addr, 4);
    std::memcpy(row.nextHop.data(), &r.NextHop.Ipv4.sin_addr, 4);
  } else if (row.family == AF_INET6) {
    std::memcpy(row.destination.data(), &r.DestinationPrefix.Prefix.Ipv6.sin6_addr, 16);
    std::memcpy(row.nextHop.data(), &r.NextHop.Ipv6.sin6_addr, 16);
  }
  row.prefixLength = r.DestinationPrefix.PrefixLength;
  row.metric = r.Metric;
  row.loopback = r.Loopback != FALSE;
  return row;
}

Result<std::vector<IPForwardRow>> readIPForwardTable(int family) {
  MIB_IPFORWARD_TABLE2* raw = nullptr;
  const DWORD rc = GetIpForwardTable2(static_cast<ADDRESS_FAMILY>(family), &raw);
  if (rc != NO_ERROR) return fail(systemError(rc));
  // Windows allocates the table, and it must go back through FreeMibTable; the owner does that on
  // return, even if growing the vector throws.
  std::unique_ptr<MIB_IPFORWARD_TABLE2, FreeTable> table(raw);
  std::vector<IPForwardRow> out;
  out.reserve(table->NumEntries);
  for (ULONG i = 0; i < table->NumEntries; ++i) {
    out.push_back(forwardRowOf(table->Table[i]));
  }
  return out;
}

Result<IPInterfaceEntry> readIPInterfaceEntry(int family, std::uint32_t interfaceIndex) {
  MIB_IPINTERFACE_ROW row{};
  // Fills the row with defaults, so it has to come before the family and index are set, or it
  // would overwrite them.
  InitializeIpInterfaceEntry(&row);
  row.Family = static_cast<ADDRESS_FAMILY>(family);
  row.InterfaceIndex = interfaceIndex;
  const DWORD rc = GetIpInterfaceEntry(&row);
  if (rc != NO_ERROR) return fail(systemError(rc));
  return IPInterfaceEntry{.interfaceIndex = row.InterfaceIndex,
                          .family = family,
                          .connected = row.Connected != FALSE,
                          .metric = row.Metric};
}

Result<InterfaceRow> readInterfaceRow(std::uint64_t luid, std::uint32_t interfaceIndex) {
  MIB_IF_ROW2 row{};
  // A LUID of zero means not known, and only then is the interface index used to find the row.
  if (luid != 0) {
    row.InterfaceLuid.Value = luid;
  } else {
    row.InterfaceIndex = interfaceIndex;
  }
  // GetIfEntry2 reads the same row; the toolchain's headers lack the Ex form without statistics.
  const DWORD rc = GetIfEntry2(&row);
  if (rc != NO_ERROR) return fail(systemError(rc));
  return InterfaceRow{.interfaceIndex = row.InterfaceIndex,
                      .hardwareInterface = row.InterfaceAndOperStatusFlags.HardwareInterface != FALSE};
}

}  // namespace vk::platform
