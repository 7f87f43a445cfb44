// A listener's rebind on Windows leaves the socket as it is: SO_REUSEADDR there would let a
// second socket take a port in use. The proxy's socket with the connection-reset report off: a
// datagram sent to a port nobody listens on does not make the socket's next read fail.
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

SOCKET boundLoopbackUDP(sockaddr_in& addr) {
  SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (s == INVALID_SOCKET) return s;
  addr = loopback(0);
  int len = sizeof addr;
  if (::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::getsockname(s, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

TEST(SocketHandleWin32, UDPConnectionResetReportIsOffAndTheNextReadOnlyTimesOut) {
  WSADATA wsa{};
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  sockaddr_in self{}, gone{};
  SOCKET s = boundLoopbackUDP(self);
  ASSERT_NE(s, INVALID_SOCKET);
  SOCKET closed = boundLoopbackUDP(gone);
  ASSERT_NE(closed, INVALID_SOCKET);
  ::closesocket(closed);  // its port now has no listener

  ASSERT_TRUE(disableUDPConnectionReset(static_cast<NativeSocket>(s)));
  const char byte = 'x';
  ASSERT_EQ(::sendto(s, &byte, 1, 0, reinterpret_cast<sockaddr*>(&gone), sizeof gone), 1);
  DWORD timeout = 300;
  ASSERT_EQ(::setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&timeout), sizeof timeout), 0);
  char buffer[16];
  EXPECT_EQ(::recv(s, buffer, sizeof buffer, 0), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAETIMEDOUT);
  ::closesocket(s);

  EXPECT_FALSE(disableUDPConnectionReset(static_cast<NativeSocket>(INVALID_SOCKET)));
  WSACleanup();
}

}  // namespace
}  // namespace vk::platform
