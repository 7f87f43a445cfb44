// The real window's DNS-proxy page against the real service on a simulated machine: its
// "Запустить" points every interface's Windows DNS at the proxy and a matched name gets its
// host route through the gateway; its "Остановить" puts every interface's DNS back exactly and
// leaves "Запустить" ready for the next start; a restore the service cannot confirm says so.
#include <gtest/gtest.h>

#include <QPushButton>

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
  EXPECT_EQ(call("GET", "/dns-proxy/status?fast=1")["enabled"], false);
  EXPECT_EQ(readConfig()["dns_proxy_enabled"], false);

  // The page that stopped the proxy starts it again: its "Запустить" comes back once a status
  // pass has seen the stop, and is not told the proxy is on.
  auto* start = shell.widgets().as<QPushButton>("dnsProxyStartButton");
  ASSERT_TRUE(qttest::pumpUntil([&] { return start->isEnabled() && shell.tasks.busyTasks() == 0; }, 60s))
      << start->toolTip().toStdString();
  EXPECT_EQ(start->toolTip().toStdString().find("уже включён"), std::string::npos) << start->toolTip().toStdString();
  press("dnsProxyStartButton");
  ASSERT_TRUE(qttest::pumpUntil(
      [&] { return testing::everyInterfaceUsesTheProxy(dnsSettings()) && shell.tasks.busyTasks() == 0; }, 120s))
      << dnsSettings().dump() << "\n"
      << text("dnsSettingsStatusLabel");
  EXPECT_TRUE(text("dnsSettingsStatusLabel").starts_with("DNS-Прокси запущен · ")) << text("dnsSettingsStatusLabel");
  EXPECT_EQ(readConfig()["dns_proxy_enabled"], true);
  press("dnsProxyStopButton");
  ASSERT_TRUE(qttest::pumpUntil([&] { return dnsSettings() == before && shell.tasks.busyTasks() == 0; }, 120s))
      << dnsSettings().dump() << "\nbefore: " << before.dump();
}

// Windows DNS left on the proxy's address with the proxy stopped and no backup to restore it
// from: the page's "Восстановить" gets "ok" false and says so in the page's status line with the
// service's words, and the DNS stays as it was.
TEST_F(DNSProxyWindowE2ETest, ARestoreTheServiceCannotConfirmIsShownAsNotRestored) {
  ASSERT_TRUE(machine->withState(winsim::Doc::network, [](nlohmann::ordered_json& doc) {
    for (nlohmann::ordered_json& adapter : doc["adapters"]) {
      adapter["dns"]["ipv4"] = {
          {"source", "static"}, {"dhcpServers", nlohmann::ordered_json::array()}, {"nameServer", "127.0.0.1"}};
    }
    return Status{};
  }));
  startService();
  const auto before = dnsSettings();
  openWindow();

  press("dnsRestoreButton");
  ASSERT_TRUE(qttest::pumpUntil(
      [&] { return shell.tasks.busyTasks() == 0 && text("dnsSettingsStatusLabel").starts_with("Системный DNS"); }, 60s))
      << text("dnsSettingsStatusLabel");
  EXPECT_EQ(text("dnsSettingsStatusLabel"),
            "Системный DNS не восстановлен: DNS: 127.0.0.1 — подробности в журнале службы");
  EXPECT_EQ(dnsSettings(), before);
}

}  // namespace
}  // namespace vk::gui
