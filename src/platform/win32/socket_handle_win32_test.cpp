// A listener's rebind on Windows leaves the socket as it is: SO_REUSEADDR there would let a
// second socket take a port in use.
#include <gtest/gtest.h>
// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include "platform/socket_handle.h"

namespace vk::platform {
namespace {

sockaddr_in loopback(u_short port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

TEST(SocketHandleWin32, ListenerRebindSharesNoPort) {
  WSADATA wsa{};
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  const SOCKET first = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_NE(first, INVALID_SOCKET);
  ASSERT_TRUE(allowListenerRebind(static_cast<NativeSocket>(first)));
  BOOL reuse = TRUE;
  int size = sizeof reuse;
  ASSERT_EQ(::getsockopt(first, SOL_SOCKET, SO_REUSEADDR, reinterpret_cast<char*>(&reuse), &size), 0);
  EXPECT_FALSE(reuse);
  sockaddr_in a = loopback(0);
  ASSERT_EQ(::bind(first, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(first, 1), 0);
  int length = sizeof a;
  ASSERT_EQ(::getsockname(first, reinterpret_cast<sockaddr*>(&a), &length), 0);

  const SOCKET second = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_TRUE(allowListenerRebind(static_cast<NativeSocket>(second)));
  EXPECT_NE(::bind(second, reinterpret_cast<const sockaddr*>(&a), sizeof a), 0);
  ::closesocket(second);
  ::closesocket(first);
  WSACleanup();
}

}  // namespace
}  // namespace vk::platform
