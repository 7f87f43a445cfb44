/*
 * Tests the watch with fake registrations in place of the Windows ones. The fakes keep the
 * callbacks they are given, so a test fires a change by calling them directly and then checks the
 * counters of notifications and cancellations. Failures are checked through the text of the
 * service log.
 */
#include "systemdns/dns_network_watch.h"

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

// Counts into an integer of the fixture, which must outlive the registration.
class FakeRegistration final : public platform::NetworkChangeRegistration {
 public:
  explicit FakeRegistration(int& cancels) : cancels_(cancels) {}
  void cancel() override { ++cancels_; }

 private:
  int& cancels_;
};

class NetworkWatchTest : public ::testing::Test {
 protected:
  // A registration told to fail returns its error without storing the callback, so that callback
  // stays empty and must not be called.
  DNSNetworkNotifications fakes(bool interfacesOK, bool routesOK) {
    DNSNetworkNotifications n;
    n.interfaces = [this, interfacesOK](
                       platform::InterfaceChangeFn fn) -> Result<std::unique_ptr<platform::NetworkChangeRegistration>> {
      if (!interfacesOK) return fail("The request is not supported.");
      interface_ = std::move(fn);
      return std::make_unique<FakeRegistration>(cancels_);
    };
    n.routes = [this,
                routesOK](platform::RouteChangeFn fn) -> Result<std::unique_ptr<platform::NetworkChangeRegistration>> {
      if (!routesOK) return fail("Access is denied.");
      route_ = std::move(fn);
      return std::make_unique<FakeRegistration>(cancels_);
    };
    return n;
  }
  static platform::IPForwardRow route(int family, std::uint8_t prefix) {
    platform::IPForwardRow row;
    row.family = family;
    row.prefixLength = prefix;
    return row;
  }
  std::string serviceLog() const {
    // A log that was never written reads as empty text, so a missing message fails its own check.
    return testing::fileExists(serviceLogPath()) ? testing::readFile(serviceLogPath()) : std::string();
  }

  testing::TempDir temp_;
  // Must follow temp_, whose path it uses: members are built in this order and destroyed in
  // reverse.
  testing::ScopedEnv programData_{"ProgramData", temp_.file("ProgramData")};
  platform::InterfaceChangeFn interface_;
  platform::RouteChangeFn route_;
  int cancels_ = 0;
  int notified_ = 0;
};

TEST_F(NetworkWatchTest, EveryInterfaceChangeAndOnlyDefaultRouteChangesNotify) {
  DNSNetworkWatch watch = watchDNSNetworkChanges([this] { ++notified_; }, fakes(true, true));
  ASSERT_TRUE(watch.watching);
  interface_();
  EXPECT_EQ(notified_, 1);
  const platform::IPForwardRow host24 = route(2, 24), default4 = route(2, 0), default6 = route(23, 0),
                               host32 = route(2, 32);
  route_(&host24);
  route_(&host32);
  route_(nullptr);
  // Neither a longer prefix nor a null row adds to the one interface change.
  EXPECT_EQ(notified_, 1);
  route_(&default4);
  route_(&default6);
  // One interface change and two default routes, IPv4 and IPv6, make 3.
  EXPECT_EQ(notified_, 3);
  watch.stop();
  EXPECT_EQ(cancels_, 2);
}

TEST_F(NetworkWatchTest, AFailedRegistrationIsLoggedAndTheOtherStillWorks) {
  DNSNetworkWatch watch = watchDNSNetworkChanges([this] { ++notified_; }, fakes(false, true));
  EXPECT_TRUE(watch.watching);
  EXPECT_NE(serviceLog().find("IP interface notifications unavailable: The request is not supported."),
            std::string::npos);
  const platform::IPForwardRow default4 = route(2, 0);
  route_(&default4);
  EXPECT_EQ(notified_, 1);
  watch.stop();
  // Only the route registration exists, so there is one to cancel.
  EXPECT_EQ(cancels_, 1);
}

TEST_F(NetworkWatchTest, BothRegistrationsFailed) {
  DNSNetworkWatch watch = watchDNSNetworkChanges([this] { ++notified_; }, fakes(false, false));
  EXPECT_FALSE(watch.watching);
  EXPECT_NE(serviceLog().find("IP interface notifications unavailable: The request is not supported."),
            std::string::npos);
  EXPECT_NE(serviceLog().find("Default route notifications unavailable: Access is denied."), std::string::npos);
  // Calling an empty std::function throws, so stop must be set even when nothing was registered.
  ASSERT_TRUE(watch.stop);
  watch.stop();
  EXPECT_EQ(cancels_, 0);
}

}  // namespace
}  // namespace vk
