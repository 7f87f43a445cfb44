// The real window's DNS live view against the real service's running proxy on a simulated
// machine: names the machine resolves through the proxy appear in the view with their verdict,
// and the page's domain test asks the service for a matched and an unmatched name.
#include <gtest/gtest.h>

#include <QLineEdit>
#include <QPushButton>
#include <filesystem>

#include "core/app_log.h"
#include "e2e/dns_proxy_e2e_fixture.h"
#include "gui/qt/gui_shell.h"
#include "gui/qt/gui_test_support.h"
#include "guiviews/dns_live_format.h"
#include "guiviews/gui_window_flows.h"
#include "routes/vpn_network.h"
#include "support/fake_upstream.h"
#include "window/real_executable_window.h"
#include "window/validation_offers_postponed.h"

namespace vk::gui {
namespace {

using namespace std::chrono_literals;

class DNSLiveWindowE2ETest : public testing::DNSProxyE2ETest {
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
    setAppLogSink(nullptr);
    DNSProxyE2ETest::TearDown();
  }

  void openWindow() {
    // The service's copy of the executable is this build's, so nothing offers to update it.
    std::filesystem::copy_file(testing::besideTest("Vardelkin.exe"), programData("VardelkinService.exe"),
                               std::filesystem::copy_options::overwrite_existing);
    GUIStartOptions o;
    o.config = defaultConfig();
    o.config.Gateway = testing::kVPNGateway;
    // The service runs the real executable, which the window stands for.
    o.installEnv = testing::realExecutableInstallEnv();
    testing::markStartupValidationDoneForWindowTests();
    auto created = shell.createGUI(o);
    ASSERT_TRUE(created) << created.error().message();
  }
  std::string text(const std::string& slot) const {
    UISlot* s = shell.slot(slot);
    return s ? s->text() : std::string();
  }
  // The page's "Проверить" beside the domain field, pressed with the domain typed in.
  void testDomain(const std::string& domain) {
    auto* edit = shell.widgets().as<QLineEdit>("dnsTestDomainEdit");
    ASSERT_NE(edit, nullptr);
    edit->setText(QString::fromStdString(domain));
    QPushButton* test = nullptr;
    for (QPushButton* b : edit->parentWidget()->findChildren<QPushButton*>()) {
      if (b->text() == "Проверить") test = b;
    }
    ASSERT_NE(test, nullptr);
    test->click();
  }

  testing::ValidationOffersPostponed postponedValidation;
  GUIShell shell;
};

TEST_F(DNSLiveWindowE2ETest, ResolvedNamesReachTheViewAndTheDomainTestAsksTheService) {
  startService();
  ASSERT_EQ(startProxy()["running"], true);
  matchServer->setDefault(testing::FakeDNSAction::answer({{"203.0.113.10", 300}}));
  openWindow();

  // One matched and one unmatched query of a program on the machine.
  ASSERT_TRUE(ask(testing::FakeUpstream::buildQuery(0x5151, "www.example.com")));
  ASSERT_TRUE(ask(testing::FakeUpstream::buildQuery(0x5252, "www.other.org")));
  ASSERT_TRUE(qttest::pumpUntil(
      [&] {
        const std::string box = text("dnsLiveLogBox");
        return box.find("www.example.com") != std::string::npos && box.find("www.other.org") != std::string::npos;
      },
      30s))
      << text("dnsLiveLogBox") << "\n"
      << text("dnsLiveConnectionLabel");
  const std::string box = text("dnsLiveLogBox");
  EXPECT_TRUE(box.starts_with(dnsLiveTableHeader())) << box;
  EXPECT_NE(box.find("Совпало"), std::string::npos) << box;
  // The unmatched name follows the machine's own DNS server, which the socket guard keeps
  // this test from reaching: the view shows the refusal.
  EXPECT_NE(box.find("outside loopback; refused"), std::string::npos) << box;
  EXPECT_NE(box.find("203.0.113.10"), std::string::npos) << box;
  EXPECT_TRUE(text("dnsLiveConnectionLabel").starts_with("DNS-Прокси работает · ревизия "))
      << text("dnsLiveConnectionLabel");

  testDomain("WWW.Example.com");
  ASSERT_TRUE(qttest::pumpUntil([&] { return text("dnsTestResultLabel").starts_with("www.example.com — "); }, 30s))
      << text("dnsTestResultLabel");
  EXPECT_NE(text("dnsTestResultLabel").find("совпал по правилу example.com ("), std::string::npos)
      << text("dnsTestResultLabel");
  EXPECT_NE(text("dnsTestResultLabel").find("A: 203.0.113.10"), std::string::npos) << text("dnsTestResultLabel");

  // The test's task ends with its fetch of the table; a second test meanwhile would be refused.
  ASSERT_TRUE(qttest::pumpUntil([&] { return shell.tasks.busyTasks() == 0; }, 30s));
  testDomain("www.other.org");
  ASSERT_TRUE(qttest::pumpUntil([&] { return text("dnsTestResultLabel") != "Проверка www.other.org…"; }, 30s))
      << text("dnsTestResultLabel");
  // Unmatched, the service asks the machine's own server, which this test may not reach.
  EXPECT_TRUE(text("dnsTestResultLabel").starts_with("Проверка не выполнена: ")) << text("dnsTestResultLabel");
  EXPECT_NE(text("dnsTestResultLabel").find("outside loopback; refused"), std::string::npos)
      << text("dnsTestResultLabel");
  // The test's own events reach the table as well.
  EXPECT_TRUE(qttest::pumpUntil([&] { return text("dnsLiveLogBox").find("Проверка") != std::string::npos; }, 30s))
      << text("dnsLiveLogBox");
}

}  // namespace
}  // namespace vk::gui
