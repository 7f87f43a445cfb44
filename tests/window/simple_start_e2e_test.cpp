// The simple mode's "Запустить" and "Остановить" of the real window on a fresh simulated machine
// with no service: a user without administrator rights accepts the elevation prompt, the
// bootstrap installs and starts the real service, the proxy starts and every interface's Windows
// DNS points at it, and a matched name gets its host route through the gateway; the stop puts
// every interface's DNS back exactly. A refused prompt leaves the machine as it was.
#include <gtest/gtest.h>

#include <QPushButton>
#include <filesystem>

#include "core/app_log.h"
#include "core/app_paths.h"
#include "e2e/dns_proxy_e2e_fixture.h"
#include "gui/qt/gui_shell.h"
#include "gui/qt/gui_test_support.h"
#include "guiviews/gui_window_flows.h"
#include "guiviews/main_window_description.h"
#include "routes/vpn_network.h"
#include "support/fake_upstream.h"
#include "window/real_executable_window.h"
#include "window/validation_offers_postponed.h"

namespace vk::gui {
namespace {

using namespace std::chrono_literals;

class SimpleStartE2ETest : public testing::DNSProxyE2ETest {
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
    qttest::pumpUntil([&] { return shell.tasks.busyTasks() == 0; }, 60s);
    setAppLogSink(nullptr);
    DNSProxyE2ETest::TearDown();
  }

  void setMachine(const std::string& key, const nlohmann::ordered_json& value) {
    ASSERT_TRUE(machine->withState(winsim::Doc::machine, [&](nlohmann::ordered_json& d) -> Status {
      d[key] = value;
      return {};
    }));
  }
  void openWindowAsUser(const std::string& elevationAnswer) {
    setMachine("administrator", false);
    setMachine("elevationPolicy", elevationAnswer);
    GUIStartOptions o;
    o.config = defaultConfig();
    o.config.Gateway = testing::kVPNGateway;
    o.config.MatchDNS = testing::kMatchDNS;
    o.config.DomainSuffixes = {"example.com"};
    // The service the bootstrap installs is the real executable, not this test.
    o.installEnv = testing::realExecutableInstallEnv();
    testing::markStartupValidationDoneForWindowTests();
    auto created = shell.createGUI(o);
    ASSERT_TRUE(created) << created.error().message();
  }
  std::string text(const std::string& slot) const {
    UISlot* s = shell.slot(slot);
    return s ? s->text() : std::string();
  }
  std::string status() const { return text(slotOf("simpleStatusLabels", 0)); }
  void press(const std::string& name) {
    auto* button = shell.widgets().as<QPushButton>(name);
    ASSERT_NE(button, nullptr) << name;
    ASSERT_TRUE(qttest::pumpUntil([&] { return button->isEnabled() && shell.tasks.busyTasks() == 0; }, 90s))
        << name << " stays disabled: " << button->toolTip().toStdString() << "\n"
        << status();
    button->click();
  }
  // Waits until the simple status line starts with one of the texts and no task runs.
  bool statusReads(const std::vector<std::string>& texts, std::chrono::seconds limit = 180s) {
    return qttest::pumpUntil(
        [&] {
          if (shell.tasks.busyTasks() != 0) return false;
          const std::string s = status();
          return std::any_of(texts.begin(), texts.end(), [&](const std::string& t) { return s.starts_with(t); });
        },
        limit);
  }
  bool serviceInstalled() { return manager->query(testing::kServiceNameE2E).has_value(); }
  bool everyInterfaceUsesTheProxy() {
    for (const auto& dns : dnsSettings()) {
      if (dns["ipv4"]["nameServer"] != "127.0.0.1") return false;
    }
    return true;
  }
  // With VK_WINDOW_PICTURES set, the window once a status pass has shown
  // the started machine, as a PNG in that folder.
  void savePictureIfAsked(const std::string& name) {
    const char* folder = std::getenv("VK_WINDOW_PICTURES");
    if (folder == nullptr || *folder == '\0') return;
    ASSERT_TRUE(qttest::pumpUntil(
        [&] {
          return text(lampLabelSlot(1)).starts_with("API службы: доступен") &&
                 !text(slotOf("simpleReportBoxes", 0)).empty();
        },
        30s));
    std::filesystem::create_directories(folder);
    ASSERT_TRUE(shell.mainWindow()->grab().save(QString::fromStdString(std::string(folder) + "/" + name)));
  }
  // Where this window hands its safe configuration to the bootstrap.
  static std::string requestFile() { return firstStartRequestPath(); }

  testing::ValidationOffersPostponed postponedValidation;
  GUIShell shell;
};

TEST_F(SimpleStartE2ETest, TheElevatedBootstrapInstallsTheServiceTheProxyRunsAndTheStopPutsTheDNSBack) {
  matchServer->setDefault(testing::FakeDNSAction::answer({{"203.0.113.10", 300}}));
  const auto before = dnsSettings();
  ASSERT_FALSE(serviceInstalled());
  openWindowAsUser("accept");

  press(slotOf("simpleStartButtons", 0));
  ASSERT_TRUE(statusReads({"Запуск завершён", "Запущено, но диагностика", "Компоненты запущены", "Запуск не",
                           "Первый запуск не завершён", "Запуск отменён"}))
      << status();
  EXPECT_TRUE(status().starts_with("Запуск завершён. ")) << status();
  ASSERT_TRUE(serviceInstalled());
  EXPECT_TRUE(everyInterfaceUsesTheProxy()) << dnsSettings().dump();
  EXPECT_EQ(call("GET", "/dns-proxy/status?fast=1")["running"], true);
  const json config = readConfig();
  EXPECT_EQ(config["dns_proxy_enabled"], true);
  EXPECT_EQ(config["app_monitor_enabled"], true);
  EXPECT_EQ(config["app_auto_route_enabled"], true);
  EXPECT_FALSE(testing::fileExists(requestFile()));

  savePictureIfAsked("gui-simple-started.png");

  std::set<std::string> routes;
  ASSERT_TRUE(ask(testing::FakeUpstream::buildQuery(0x4343, "www.example.com"), &routes));
  EXPECT_TRUE(routes.contains(std::string("203.0.113.10 via ") + testing::kVPNGateway))
      << ::testing::PrintToString(routes);

  press(slotOf("simpleStopButtons", 0));
  ASSERT_TRUE(statusReads({"Остановлено", "Остановка запрошена"})) << status();
  EXPECT_EQ(status(), "Остановлено. Исходные DNS восстановлены.");
  EXPECT_EQ(dnsSettings(), before) << dnsSettings().dump() << "\nbefore: " << before.dump();
  EXPECT_EQ(call("GET", "/dns-proxy/status?fast=1")["running"], false);
  EXPECT_EQ(readConfig()["dns_proxy_enabled"], false);
}

TEST_F(SimpleStartE2ETest, ARefusedElevationLeavesTheMachineAsItWasAndSaysWhy) {
  const auto before = dnsSettings();
  const json configBefore = readConfig();
  openWindowAsUser("refuse");

  press(slotOf("simpleStartButtons", 0));
  ASSERT_TRUE(statusReads({"Первый запуск не завершён", "Запуск"})) << status();
  EXPECT_TRUE(status().starts_with("Первый запуск не завершён: установка или запуск службы не выполнены: "))
      << status();
  EXPECT_FALSE(serviceInstalled());
  EXPECT_EQ(dnsSettings(), before) << dnsSettings().dump();
  EXPECT_FALSE(testing::fileExists(requestFile()));
  const json config = readConfig();
  for (const char* key : {"dns_proxy_enabled", "app_monitor_enabled", "app_auto_route_enabled"}) {
    EXPECT_EQ(config.value(key, false), configBefore.value(key, false)) << key;
  }
}

}  // namespace
}  // namespace vk::gui
