// The real window's DNS-proxy page against the real service on a simulated machine: its
// "Запустить" points every interface's Windows DNS at the proxy and a matched name gets its
// host route through the gateway; its "Остановить" puts every interface's DNS back exactly.
#include <gtest/gtest.h>

#include <QPushButton>
#include <filesystem>

#include "core/app_log.h"
#include "e2e/dns_proxy_e2e_fixture.h"
#include "gui/qt/gui_shell.h"
#include "gui/qt/gui_test_support.h"
#include "guiviews/gui_window_flows.h"
#include "routes/vpn_network.h"
#include "support/fake_upstream.h"
#include "window/real_executable_window.h"
#include "window/validation_offers_postponed.h"

namespace vk::gui {
namespace {

using namespace std::chrono_literals;

class DNSProxyWindowE2ETest : public testing::DNSProxyE2ETest {
 protected:
  void SetUp() override {
    DNSProxyE2ETest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    qttest::testApplication();
    shell.dispatch.setGUIThread(std::this_thread::get_id());
    setAppLogSink([this](const std::string& line) { shell.log.appendLine(line); });
  }
  void TearDown() override {
    if (shell.flows) shell.flows->stop();
    // The tasks may still post; let them land before the window goes.
    qttest::pumpUntil([&] { return shell.tasks.busyTasks() == 0; }, 60s);
    setAppLogSink(nullptr);
    DNSProxyE2ETest::TearDown();
  }

  void openWindow() {
    std::filesystem::copy_file(testing::besideTest("Vardelkin.exe"), programData("VardelkinService.exe"),
                               std::filesystem::copy_options::overwrite_existing);
    GUIStartOptions o;
    // The window starts with the configuration the service has: what its start hands over.
    o.config = defaultConfig();
    o.config.Gateway = testing::kVPNGateway;
    o.config.MatchDNS = testing::kMatchDNS;
    o.config.DomainSuffixes = {"example.com"};
    o.installEnv = testing::realExecutableInstallEnv();
    testing::markStartupValidationDoneForWindowTests();
    auto created = shell.createGUI(o);
    ASSERT_TRUE(created) << created.error().message();
  }
  std::string text(const std::string& slot) const {
    UISlot* s = shell.slot(slot);
    return s ? s->text() : std::string();
  }
  // Presses the named button once a status pass has enabled it.
  void press(const std::string& name) {
    auto* button = shell.widgets().as<QPushButton>(name);
    ASSERT_NE(button, nullptr) << name;
    ASSERT_TRUE(qttest::pumpUntil([&] { return button->isEnabled() && shell.tasks.busyTasks() == 0; }, 60s))
        << name << " stays disabled: " << button->toolTip().toStdString();
    button->click();
  }
  bool everyInterfaceUsesTheProxy() {
    for (const auto& dns : dnsSettings()) {
      if (dns["ipv4"]["nameServer"] != "127.0.0.1") return false;
    }
    return true;
  }

  testing::ValidationOffersPostponed postponedValidation;
  GUIShell shell;
};

TEST_F(DNSProxyWindowE2ETest, StartPointsTheWindowsDNSAtTheProxyAndStopPutsItBack) {
  startService();
  matchServer->setDefault(testing::FakeDNSAction::answer({{"203.0.113.10", 300}}));
  const auto before = dnsSettings();
  openWindow();

  press("dnsProxyStartButton");
  ASSERT_TRUE(qttest::pumpUntil([&] { return everyInterfaceUsesTheProxy() && shell.tasks.busyTasks() == 0; }, 120s))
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
