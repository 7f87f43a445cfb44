#include <gtest/gtest.h>

#include "platform/network_notify.h"

namespace vk::platform {
namespace {

// Registering and cancelling without a network change: a registration Windows refuses carries
// its text, and a cancel returns whether or not a callback ever ran.
TEST(NetworkNotifyWin32, RegistrationsCancelCleanly) {
  auto interfaces = notifyIpInterfaceChange([] {});
  if (interfaces) {
    (*interfaces)->cancel();
    (*interfaces)->cancel();
  } else {
    EXPECT_FALSE(interfaces.error().message().empty());
  }
  auto routes = notifyRouteChange2([](const IPForwardRow*) {});
  if (routes) {
    routes->reset();
  } else {
    EXPECT_FALSE(routes.error().message().empty());
  }
}

TEST(NetworkNotifyWin32, AMissingCallbackIsRefused) {
  EXPECT_FALSE(notifyIpInterfaceChange(nullptr));
  EXPECT_FALSE(notifyRouteChange2(nullptr));
}

}  // namespace
}  // namespace vk::platform
