// A listener's rebind on posix: SO_REUSEADDR, so a restarted server takes its port back while
// the connections of the one before linger in TIME_WAIT.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "platform/socket_handle.h"

namespace vk::platform {
namespace {

int loopbackSocket() { return ::socket(AF_INET, SOCK_STREAM, 0); }

sockaddr_in loopback(std::uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

int bindTo(int s, std::uint16_t port) {
  const sockaddr_in a = loopback(port);
  return ::bind(s, reinterpret_cast<const sockaddr*>(&a), sizeof a);
}

TEST(SocketHandlePosix, ListenerRebindsPastTimeWait) {
  const int first = loopbackSocket();
  ASSERT_GE(first, 0);
  ASSERT_TRUE(allowListenerRebind(static_cast<NativeSocket>(first)));
  int value = 0;
  socklen_t size = sizeof value;
  ASSERT_EQ(::getsockopt(first, SOL_SOCKET, SO_REUSEADDR, &value, &size), 0);
  EXPECT_NE(value, 0);
  ASSERT_EQ(bindTo(first, 0), 0);
  ASSERT_EQ(::listen(first, 1), 0);
  sockaddr_in bound{};
  socklen_t boundSize = sizeof bound;
  ASSERT_EQ(::getsockname(first, reinterpret_cast<sockaddr*>(&bound), &boundSize), 0);
  const std::uint16_t port = ntohs(bound.sin_port);

  // A connection that the server side closes first lingers in TIME_WAIT on the server's port.
  const int client = loopbackSocket();
  const sockaddr_in to = loopback(port);
  ASSERT_EQ(::connect(client, reinterpret_cast<const sockaddr*>(&to), sizeof to), 0);
  const int accepted = ::accept(first, nullptr, nullptr);
  ASSERT_GE(accepted, 0);
  ::close(accepted);
  ::close(first);
  char byte = 0;
  (void)::read(client, &byte, 1);  // the server's FIN
  ::close(client);

  const int plain = loopbackSocket();
  EXPECT_NE(bindTo(plain, port), 0);  // without the option the lingering connection holds the port
  ::close(plain);
  const int second = loopbackSocket();
  ASSERT_TRUE(allowListenerRebind(static_cast<NativeSocket>(second)));
  EXPECT_EQ(bindTo(second, port), 0);
  ::close(second);
}

}  // namespace
}  // namespace vk::platform
