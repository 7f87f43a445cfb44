// The real window's DNS-proxy page against the real service on a simulated machine: its
// "Запустить" points every interface's Windows DNS at the proxy and a matched name gets its
// host route through the gateway; its "Остановить" puts every interface's DNS back exactly and
// leaves "Запустить" ready for the next start; a restore the service cannot confirm says so.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>

#include "support/fake_upstream.h"
#include "window/proxy_window_e2e_fixture.h"

namespace vk::gui {
namespace {

using namespace std::chrono_literals;

using DNSProxyWindowE2ETest = testing::ProxyWindowE2ETest;
using json = nlohmann::ordered_json;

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
  // The page's line is written by a job posted at the task's end: it is waited for too.
  ASSERT_TRUE(qttest::pumpUntil(
      [&] {
        return testing::everyInterfaceUsesTheProxy(dnsSettings()) && shell.tasks.busyTasks() == 0 &&
               text("dnsSettingsStatusLabel").starts_with("DNS-Прокси запущен · ");
      },
      120s))
      << dnsSettings().dump() << "\n"
      << text("dnsSettingsStatusLabel");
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

// The page's settings form, filled in and applied as a user does.
void applyDNSSettings(GUIShell& shell, const std::string& gateway, const std::string& matchDNS) {
  auto* gatewayEdit = shell.widgets().as<QLineEdit>("gatewayEdit");
  auto* matchDNSEdit = shell.widgets().as<QLineEdit>("matchDNSEdit");
  ASSERT_NE(gatewayEdit, nullptr);
  ASSERT_NE(matchDNSEdit, nullptr);
  gatewayEdit->setText(QString::fromStdString(gateway));
  matchDNSEdit->setText(QString::fromStdString(matchDNS));
  QPushButton* apply = nullptr;
  for (QPushButton* b : gatewayEdit->parentWidget()->findChildren<QPushButton*>()) {
    if (b->text() == "Применить") apply = b;
  }
  ASSERT_NE(apply, nullptr);
  ASSERT_TRUE(qttest::pumpUntil([&] { return apply->isEnabled() && shell.tasks.busyTasks() == 0; }, 60s));
  apply->click();
}

TEST_F(DNSProxyWindowE2ETest, TheSettingsFormRefusesWhatTheConfigurationCannotHoldAndChangesNothing) {
  startService();
  openWindow();
  ASSERT_TRUE(qttest::pumpUntil([&] { return idle(); }, 60s));
  const std::string file = testing::readFile(programData("config.json"));
  const json served = call("GET", "/config");
  const std::string matchDNSForm = ", а нужен адрес DNS-сервера, доступного через VPN-шлюз, например 8.8.8.8";
  struct Case {
    std::string gateway, matchDNS, message;
  };
  const Case cases[] = {
      {"-n 5", testing::kMatchDNS, "Шлюз VPN «-n 5» не принят: нужен IPv4-адрес шлюза, например 192.168.101.1"},
      {testing::kVPNGateway, "dns.example",
       "DNS совпадений «dns.example» не принят: нужен IPv4-адрес DNS-сервера, например 8.8.8.8"},
      {testing::kVPNGateway, "127.0.0.1",
       "DNS совпадений «127.0.0.1» не принят: это адрес самого компьютера" + matchDNSForm},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gateway + " / " + c.matchDNS);
    applyDNSSettings(shell, c.gateway, c.matchDNS);
    ASSERT_TRUE(qttest::pumpUntil([&] { return text("dnsSettingsStatusLabel") == c.message && idle(); }, 60s))
        << text("dnsSettingsStatusLabel");
    EXPECT_EQ(testing::readFile(programData("config.json")), file);
    EXPECT_EQ(call("GET", "/config"), served);
    EXPECT_EQ(text("gatewayEdit"), c.gateway);
    EXPECT_EQ(text("matchDNSEdit"), c.matchDNS);
  }

  // The page's start reads the same form and refuses it the same way.
  shell.widgets().as<QLineEdit>("matchDNSEdit")->setText("dns.example");
  press("dnsProxyStartButton");
  ASSERT_TRUE(qttest::pumpUntil([&] { return text("dnsSettingsStatusLabel") == cases[1].message && idle(); }, 60s))
      << text("dnsSettingsStatusLabel");
  EXPECT_EQ(testing::readFile(programData("config.json")), file);
  EXPECT_EQ(call("GET", "/dns-proxy/status?fast=1")["running"], false);

  // Corrected, the same form applies.
  applyDNSSettings(shell, testing::kVPNGateway, "127.0.0.3");
  ASSERT_TRUE(
      qttest::pumpUntil([&] { return text("dnsSettingsStatusLabel").starts_with("Применено: rev ") && idle(); }, 60s))
      << text("dnsSettingsStatusLabel");
  EXPECT_EQ(call("GET", "/config")["match_dns"], "127.0.0.3");
}

}  // namespace
}  // namespace vk::gui
