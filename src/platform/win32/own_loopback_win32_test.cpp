#include <gtest/gtest.h>

#include "platform/own_loopback.h"

namespace vk::platform {
namespace {

// Windows delivers all of 127.0.0.0/8 to the machine itself: none of it can be a server
// reached through the VPN gateway.
TEST(OwnLoopbackWin32, AllOf127IsTheMachinesOwn) {
  const std::pair<IPv4Bytes, bool> cases[] = {
      {{127, 0, 0, 1}, true},        {{127, 0, 0, 2}, true},  {{127, 255, 255, 254}, true},
      {{126, 255, 255, 255}, false}, {{128, 0, 0, 1}, false}, {{10, 0, 0, 1}, false},
  };
  for (const auto& [ip, own] : cases) EXPECT_EQ(isOwnLoopbackIPv4(ip), own) << formatIPv4(ip);
}

}  // namespace
}  // namespace vk::platform
