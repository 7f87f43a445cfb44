// The real window's DNS-proxy page against the real service on a simulated machine: its
// "Запустить" points every interface's Windows DNS at the proxy and a matched name gets its
// host route through the gateway; its "Остановить" puts every interface's DNS back exactly.
#include <gtest/gtest.h>

#include "support/fake_upstream.h"
#include "window/proxy_window_e2e_fixture.h"

namespace vk::gui {
namespace {

using namespace std::chrono_literals;

using DNSProxyWindowE2ETest = testing::ProxyWindowE2ETest;

TEST_F(DNSProxyWindowE2ETest, StartPointsTheWindowsDNSAtTheProxyAndStopPutsItBack) {
  startService();
  matchServer->setDefault(testing::FakeDNSAction::answer({{"203.0.113.10", 300}}));
  const auto before = dnsSettings();
  openWindow();

  press("dnsProxyStartButton");
  ASSERT_TRUE(qttest::pumpUntil(
      [&] { return testing::everyInterfaceUsesTheProxy(dnsSettings()) && shell.tasks.busyTasks() == 0; }, 120s))
      << dnsSettings().dump() << "\n"
      << text("dnsSettingsStatusLabel");
  EXPECT_EQ(call("GET", "/dns-proxy/status?fast=1")["running"], true);

  std::set<std::string> routes;
  ASSERT_TRUE(ask(testing::FakeUpstream::buildQuery(0x4141, "www.example.com"), &routes));
  EXPECT_TRUE(routes.contains(std::string("203.0.113.10 via ") + testing::kVPNGateway))
      << ::testing::PrintToString(routes);

  press("dnsProxyStopButton");
  ASSERT_TRUE(qttest::pumpUntil([&] { return dnsSettings() == before && shell.tasks.busyTasks() == 0; }, 120s))
      << dnsSettings().dump() << "\nbefore: " << before.dump();
  EXPECT_EQ(call("GET", "/dns-proxy/status?fast=1")["running"], false);
}

}  // namespace
}  // namespace vk::gui
