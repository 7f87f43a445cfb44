// GetBestRoute2 of the IP Helper API.
#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers.
#include <iphlpapi.h>
#include <netioapi.h>

#include <cstring>

#include "platform/routing.h"
#include "platform/win32/wide.h"

namespace vk::platform {
namespace {

std::optional<IPv4Bytes> ipv4Of(const SOCKADDR_INET& address) {
  if (address.si_family != AF_INET) return std::nullopt;
  IPv4Bytes out{};
  std::memcpy(out.data(), &address.Ipv4.sin_addr, out.size());
  return out;
}

}  // namespace

Result<BestRoute> bestRouteTo(const IPv4Bytes& destination) {
  SOCKADDR_INET dest{};
  dest.Ipv4.sin_family = AF_INET;
  std::memcpy(&dest.Ipv4.sin_addr, destination.data(), destination.size());
  MIB_IPFORWARD_ROW2 row{};
  SOCKADDR_INET source{};
  const DWORD status = GetBestRoute2(nullptr, 0, nullptr, &dest, 0, &row, &source);
  if (status != NO_ERROR) return fail(win32::systemError(status));
  BestRoute route;
  route.interfaceIndex = row.InterfaceIndex;
  route.nextHop = ipv4Of(row.NextHop);
  route.sourceAddress = ipv4Of(source);
  route.prefixLength = row.DestinationPrefix.PrefixLength;
  return route;
}

// Each look-up asks the live table: a call to it costs no file read to share.
RouteLookupsTogether::RouteLookupsTogether() = default;
RouteLookupsTogether::~RouteLookupsTogether() = default;

}  // namespace vk::platform
