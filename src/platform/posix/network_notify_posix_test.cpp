/*
 * Checks change notifications end to end against a simulated machine. The fixture stores a network
 * with one adapter before the test registers an interface callback and a route callback, so that
 * state is their baseline. The test then expects silence, stores a second adapter and waits for
 * both callbacks, and finally cancels and expects no further calls. The callbacks run on the
 * registrations' own threads, hence the atomic counter and the locked vector.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "platform/network_notify.h"
#include "support/dns_machine_fixture.h"
#include "support/eventually.h"

namespace vk::platform {
namespace {

using namespace std::chrono_literals;

class NetworkNotifyTest : public winsim::MachineTest {
 protected:
  void SetUp() override {
    machine_ = openMachine();
    setNetwork(simNetwork({{.index = 6, .alias = "Ethernet"}}));
  }
  void setNetwork(const SimJSON& network) {
    ASSERT_TRUE(machine_.withState(winsim::Doc::network, [&](SimJSON& doc) -> Status {
      doc = network;
      return {};
    }));
  }
  template <typename Pred>
  static bool eventually(Pred pred) {
    return testing::eventually(pred, 10s, 10ms);
  }

  winsim::Machine machine_ = winsim::Machine::at("");
};

TEST_F(NetworkNotifyTest, AChangeOfTheSimulatedNetworkRaisesWindowsNotifications) {
  // Declared before the registrations, so these outlive the watcher threads that write to them,
  // even when an assertion ends the test early.
  std::atomic<int> interfaces{0};
  std::mutex mu;
  std::vector<int> prefixes;
  auto ifReg = notifyIpInterfaceChange([&] { ++interfaces; });
  auto routeReg = notifyRouteChange2([&](const IPForwardRow* row) {
    ASSERT_NE(row, nullptr);
    std::lock_guard lock(mu);
    prefixes.push_back(row->prefixLength);
  });
  ASSERT_TRUE(ifReg) << ifReg.error().message();
  ASSERT_TRUE(routeReg) << routeReg.error().message();

  // No initial notification.
  std::this_thread::sleep_for(200ms);
  EXPECT_EQ(interfaces.load(), 0);

  setNetwork(simNetwork({{.index = 6, .alias = "Ethernet"}, {.index = 9, .alias = "USB Ethernet"}}));
  EXPECT_TRUE(eventually([&] { return interfaces.load() == 1; }));
  EXPECT_TRUE(eventually([&] {
    std::lock_guard lock(mu);
    return std::find(prefixes.begin(), prefixes.end(), 0) != prefixes.end();
  }));

  (*ifReg)->cancel();
  (*routeReg)->cancel();
  // Cancelling has joined the watcher threads, so this count is final.
  const int seen = interfaces.load();
  setNetwork(simNetwork({{.index = 6, .alias = "Ethernet"}}));
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(interfaces.load(), seen);
}

}  // namespace
}  // namespace vk::platform
