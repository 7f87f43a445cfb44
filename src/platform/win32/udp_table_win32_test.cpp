// GetExtendedUdpTable with owner pids lists a socket this process bound (wine does not give
// every owner pid, so only the row itself is checked).
// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#include <gtest/gtest.h>

#include <vector>

#include "platform/udp_table.h"

namespace vk::platform {
namespace {

TEST(UDPTableCallTest, AnOwnSocketIsListed) {
  WSADATA wsa{};
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  SOCKET s = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  ASSERT_NE(s, INVALID_SOCKET);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  int len = sizeof addr;
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  std::uint32_t size = 0;
  extendedUDPTableOwnerPID(2, nullptr, size);
  ASSERT_GE(size, 4u);
  std::vector<std::uint8_t> buffer(size + 1024);
  size = static_cast<std::uint32_t>(buffer.size());
  ASSERT_EQ(extendedUDPTableOwnerPID(2, buffer.data(), size), 0u);
  bool found = false;
  const std::uint32_t count = *reinterpret_cast<const std::uint32_t*>(buffer.data());
  for (std::uint32_t i = 0; i < count && 4 + (i + 1) * 12 <= size; ++i) {
    const std::uint8_t* row = buffer.data() + 4 + i * 12;
    const bool samePort = row[4] == reinterpret_cast<const std::uint8_t*>(&addr.sin_port)[0] &&
                          row[5] == reinterpret_cast<const std::uint8_t*>(&addr.sin_port)[1];
    found = found || (samePort && row[0] == 127);
  }
  EXPECT_TRUE(found);
  closesocket(s);
  WSACleanup();
}

}  // namespace
}  // namespace vk::platform
