// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
#include <iphlpapi.h>
// clang-format on

#include "platform/udp_table.h"

namespace vk::platform {

// size enters as the buffer's capacity and returns the bytes needed, so call with null and 0
// first, then allocate.
std::uint32_t extendedUDPTableOwnerPID(int family, std::uint8_t* buffer, std::uint32_t& size) {
  DWORD s = size;
  const DWORD rc = GetExtendedUdpTable(buffer, &s, FALSE, static_cast<ULONG>(family), UDP_TABLE_OWNER_PID, 0);
  size = s;
  return rc;
}

}  // namespace vk::platform
