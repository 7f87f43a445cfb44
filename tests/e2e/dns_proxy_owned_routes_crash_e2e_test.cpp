// The proxy's own host routes stay its own across a crash: the match DNS server is also the PC's
// ordinary DNS, so its route through the gateway must go at the stop after the restart, or the
// ordinary DNS would follow the VPN when it drops.
#include <gtest/gtest.h>

#include "e2e/dns_proxy_e2e_fixture.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;
using testing::kSystemDNS;

const std::string kMatchRoute = std::string(kSystemDNS) + " via " + testing::kVPNGateway;

class OwnedRoutesCrashE2ETest : public testing::DNSProxyE2ETest {
 protected:
  void SetUp() override {
    DNSProxyE2ETest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    writeConfig({{"gateway", testing::kVPNGateway},
                 {"match_dns", kSystemDNS},
                 {"dns_proxy_enabled", false},
                 {"domain_suffixes", json::array({"example.com"})}});
  }
  // The service started again runs the proxy once more, and its stop takes the route out.
  void expectRestartThenStopTakesTheRouteOut(const json& original) {
    ASSERT_TRUE(hostRoutes().contains(kMatchRoute)) << ::testing::PrintToString(hostRoutes());
    std::filesystem::remove(machine->dir() + "/faults.json");
    ASSERT_TRUE(manager->start(testing::kServiceNameE2E));
    ASSERT_TRUE(manager->waitForState(testing::kServiceNameE2E, kServiceRunning, 60s));
    const json again = waitForStatus([](const json& s) { return s["starting"] == false && s["running"] == true; });
    ASSERT_EQ(again["running"], true) << again.dump();
    expectStopRestores(original);
    EXPECT_FALSE(hostRoutes().contains(kMatchRoute)) << "the ordinary DNS is left routed into the VPN";
  }
};

TEST_F(OwnedRoutesCrashE2ETest, AKillWhileTheProxyRunsLeavesItsRouteItsOwn) {
  const json original = dnsSettings();
  startService();
  ASSERT_EQ(startProxy()["running"], true);
  crashService();
  expectRestartThenStopTakesTheRouteOut(original);
}

// Killed the moment route.exe has made the route, before the service could note it.
TEST_F(OwnedRoutesCrashE2ETest, AKillJustAfterTheRouteIsMadeLeavesItItsOwn) {
  const json original = dnsSettings();
  writeFaults(json::array({{{"program", "route.exe"},
                            {"args_contains", json::array({"ADD", kSystemDNS})},
                            {"action", "kill_caller_after"}}}));
  startService();
  send("POST", "/dns-proxy/start");
  waitForServiceEnd();
  expectRestartThenStopTakesTheRouteOut(original);
}

}  // namespace
}  // namespace vk
