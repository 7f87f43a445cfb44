// The control check of the real window against the real service on a fresh simulated machine:
// the first start offers it, the accepted check makes the service ready, starts the proxy and
// stamps the computer, and the next start of the same build offers nothing. A service whose
// recovery check finds port 53 held by another program raises the tray's notice (a reason the
// runtime gate passes at once).
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QMessageBox>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <set>

#include "core/app_paths.h"
#include "core/build_info.h"
#include "domainrules/rules_store.h"
#include "support/fake_rules_server.h"
#include "support/fake_upstream.h"
#include "window/proxy_window_e2e_fixture.h"
#include "winsim/udp_table.h"

namespace vk::gui {
namespace {

using namespace std::chrono_literals;

// The notification area as the user sees it: the tooltip, the warning balloons and the menu's
// validation entry.
struct SeenTray {
  std::mutex mu;
  std::string toolTip;
  std::vector<std::string> warnings;
  bool validationEnabled = false;
};

class RecordingTray final : public TrayIconView {
 public:
  explicit RecordingTray(SeenTray& seen) : seen_(seen) {}
  void showBalloon(const std::string&, const std::string&) override {}
  void showWarningBalloon(const std::string& title, const std::string& text) override {
    std::lock_guard lock(seen_.mu);
    seen_.warnings.push_back(title + ": " + text);
  }
  void setToolTip(const std::string& text) override {
    std::lock_guard lock(seen_.mu);
    seen_.toolTip = text;
  }
  void setValidationEnabled(bool on) override {
    std::lock_guard lock(seen_.mu);
    seen_.validationEnabled = on;
  }
  bool validationEnabled() const override {
    std::lock_guard lock(seen_.mu);
    return seen_.validationEnabled;
  }
  void remove() override {}

 private:
  SeenTray& seen_;
};

class ValidationWindowE2ETest : public testing::DNSProxyE2ETest {
 protected:
  void SetUp() override {
    DNSProxyE2ETest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    qttest::testApplication();
    setAppLogSink([this](const std::string& line) {
      appLog.add(line);
      if (shell) shell->log.appendLine(line);
    });
    // The service runs the build the window stands for: no service file to update.
    testing::useThisBuildAsTheServiceFile(programData("VardelkinService.exe"));
  }
  void TearDown() override {
    closeWindow();
    setAppLogSink(nullptr);
    DNSProxyE2ETest::TearDown();
  }

  // The window's configuration asks for the proxy, as the one the user saved does.
  void openWindow(std::vector<std::string> args = {}, DomainRulesStore* store = nullptr) {
    shell = std::make_unique<GUIShell>();
    shell->dispatch.setGUIThread(std::this_thread::get_id());
    GUIStartOptions o = testing::proxyWindowOptions();
    o.args = std::move(args);
    o.config.DNSProxyEnabled = true;
    if (store != nullptr) {
      o.config = store->initializeDomainRules(o.config);
      o.domainRulesStore = store;
    }
    o.trayFactory = [this](TrayCallbacks) -> Result<std::unique_ptr<TrayIconView>> {
      return std::unique_ptr<TrayIconView>(std::make_unique<RecordingTray>(tray));
    };
    auto created = shell->createGUI(o);
    ASSERT_TRUE(created) << created.error().message();
  }
  void closeWindow() {
    if (!shell) return;
    testing::stopWindow(*shell);
    shell.reset();
  }
  // The start-up check has run and whatever it offered was answered.
  bool startupCheckEnded() {
    return shell->flows && !shell->flows->validation().state.startupValidationPending.load() &&
           shell->tasks.busyTasks() == 0;
  }
  json guiSettings() {
    const std::string text = testing::readFile(guiSettingsPath());
    return text.empty() ? json::object() : json::parse(text);
  }

  SeenTray tray;
  testing::RecordedAppLog appLog;
  std::unique_ptr<GUIShell> shell;
};

TEST_F(ValidationWindowE2ETest, PortFiftyThreeHeldByAnotherProgramRaisesTheTrayNotice) {
  startService();
  startProxy();
  ASSERT_EQ(call("GET", "/dns-proxy/status?fast=1")["running"], true);
  testing::markStartupValidationDoneForWindowTests();
  testing::ValidationOffersPostponed user;
  // Started from the autostart entry: the window sits in the tray.
  openWindow({"--tray"});
  ASSERT_TRUE(qttest::pumpUntil([&] { return startupCheckEnded(); }, 60s));
  {
    std::lock_guard lock(tray.mu);
    EXPECT_TRUE(tray.warnings.empty()) << tray.warnings[0];
  }

  // Another program takes port 53 on the proxy's address.
  ASSERT_TRUE(winsim::setSimUDPRows(*machine, {{.localAddress = "127.0.0.1", .localPort = 53, .pid = 4100},
                                               {.localAddress = "::1", .localPort = 53, .pid = 4100}}));
  // The service's recovery check (asked for now, not at its next minute) stops the proxy; the
  // window's next status pass sees the failure and tells the tray.
  const json checked = call("POST", "/recovery/status");
  ASSERT_EQ(checked["ok"], false) << checked.dump();
  ASSERT_TRUE(qttest::pumpUntil(
      [&] {
        std::lock_guard lock(tray.mu);
        return !tray.warnings.empty();
      },
      300s))
      << call("GET", "/recovery/status").dump() << "\nbusy tasks: " << shell->tasks.busyTasks()
      << ", start-up check pending: " << shell->flows->validation().state.startupValidationPending.load()
      << ", runtime need: "
      << ::testing::PrintToString(shell->flows->validation().state.currentRuntimeValidationNeed.Reasons)
      << ", prompt busy: " << shell->flows->validation().state.runtimeValidationPromptBusy.load()
      << ", window shown: " << (shell->mainWindow() != nullptr && shell->mainWindow()->isVisible())
      << "\ntasks label: " << shell->slot("backgroundTasksLabel")->text()
      << "\nproxy line: " << shell->slot(lampLabelSlot(4))->text() << "\ntooltip: " << tray.toolTip << "\n"
      << appLog.text(40);
  std::lock_guard lock(tray.mu);
  EXPECT_NE(tray.warnings[0].find("4100"), std::string::npos) << tray.warnings[0];
  EXPECT_TRUE(tray.validationEnabled);
  EXPECT_NE(tray.toolTip.find("Vardelkin"), std::string::npos) << tray.toolTip;
}

TEST_F(ValidationWindowE2ETest, TheFirstStartOffersTheCheckWhichStampsTheComputerAndTheNextStartOffersNothing) {
  startService();
  matchServer->setDefault(testing::FakeDNSAction::answer({{"203.0.113.10", 300}}));
  ASSERT_FALSE(std::filesystem::exists(guiSettingsPath()));

  {
    testing::ValidationOfferAnswerer user(QStringLiteral("Проверить и исправить"));
    openWindow();
    ASSERT_TRUE(qttest::pumpUntil([&] { return !user.offers().empty(); }, 60s)) << "no offer of the control check\n"
                                                                                << appLog.text(40);
    EXPECT_EQ(user.offers()[0].title, "Требуется контрольная проверка");
    EXPECT_NE(user.offers()[0].text.find("Контрольная настройка этого компьютера ещё не была подтверждена."),
              std::string::npos)
        << user.offers()[0].text;

    // The check runs against the service: the proxy starts, Windows asks it, the stamp is written.
    ASSERT_TRUE(qttest::pumpUntil(
        [&] { return guiSettings().contains("validation_revision") && shell->tasks.busyTasks() == 0; }, 180s))
        << guiSettings().dump();
    const json stamp = guiSettings();
    EXPECT_EQ(stamp["validation_revision"], 1);
    EXPECT_EQ(stamp["validation_completed_build"], std::string(buildLabel));
    EXPECT_EQ(call("GET", "/dns-proxy/status?fast=1")["running"], true);
    EXPECT_TRUE(testing::everyInterfaceUsesTheProxy(dnsSettings())) << dnsSettings().dump();
    std::set<std::string> routes;
    ASSERT_TRUE(ask(testing::FakeUpstream::buildQuery(0x4242, "www.example.com"), &routes));
    EXPECT_TRUE(routes.contains(std::string("203.0.113.10 via ") + testing::kVPNGateway))
        << ::testing::PrintToString(routes);
    EXPECT_EQ(user.offers().size(), 1u);
    closeWindow();
  }

  // The same build again: the check runs and asks nothing.
  testing::ValidationOfferAnswerer user(QStringLiteral("Позже"));
  openWindow();
  ASSERT_TRUE(qttest::pumpUntil([&] { return startupCheckEnded(); }, 60s));
  // Long enough for a prompt posted by the check to show, had there been one.
  qttest::pumpUntil([] { return false; }, 1s);
  EXPECT_TRUE(user.offers().empty()) << user.offers()[0].text;
  EXPECT_EQ(guiSettings()["validation_completed_build"], std::string(buildLabel));
}

// The modal questions as the user meets them: every visible dialog and message box of the
// window, how many were open at once at worst, and each one's title in the order they opened.
// A timer, so it also runs inside a question's own loop; `act` runs after each look.
class SeenQuestions {
 public:
  explicit SeenQuestions(std::function<void(SeenQuestions&)> act) : act_(std::move(act)) {
    timer_.setInterval(20);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      look();
      if (act_) act_(*this);
    });
    timer_.start();
  }
  bool isOpen(const QString& title) const { return dialogTitled(title) != nullptr; }
  // Presses the button of that caption in the visible dialog of that title; true when it did.
  bool answer(const QString& title, const QString& caption) const {
    QDialog* dialog = dialogTitled(title);
    if (dialog == nullptr) return false;
    for (QAbstractButton* button : dialog->findChildren<QAbstractButton*>()) {
      if (button->text().remove('&') == caption) {
        button->click();
        return true;
      }
    }
    return false;
  }

  int mostAtOnce = 0;
  std::vector<std::string> titles;

 private:
  void look() {
    int open = 0;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QDialog*>(widget);
      if (dialog == nullptr || !dialog->isVisible()) continue;
      ++open;
      if (opened_.insert(dialog).second) titles.push_back(dialog->windowTitle().toStdString());
    }
    mostAtOnce = std::max(mostAtOnce, open);
  }
  static QDialog* dialogTitled(const QString& title) {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QDialog*>(widget);
      if (dialog != nullptr && dialog->isVisible() && dialog->windowTitle() == title) return dialog;
    }
    return nullptr;
  }

  std::function<void(SeenQuestions&)> act_;
  QTimer timer_;
  std::set<QDialog*> opened_;
};

// At the first start the check offer waits for the user while the update check finds a newer
// build: the update's offer waits until the check offer is answered, and then opens alone.
TEST_F(ValidationWindowE2ETest, TheUpdateOfferWaitsForTheOpenCheckOffer) {
  testing::FakeRulesServer rules;
  testing::ScopedEnv rulesURL{"VARDELKIN_RULES_SERVER_URL", rules.apiURL()};
  testing::ScopedEnv rulesCA{"VARDELKIN_RULES_SERVER_CA_FILE", rules.caFile()};
  rules.withModel([](testing::FakeRulesModel& m) {
    m.release = testing::publishedRelease("99.1.0-newer", "99.1.0", "новая сборка");
  });
  DomainRulesStore store(DomainRulesStoreOptions{.path = dir.file("user/Vardelkin/domain_rules_state.json")});
  startService();
  const QString check = QStringLiteral("Требуется контрольная проверка");
  const QString update = QStringLiteral("Обновление Vardelkin");
  // The user reads the check offer until the update check (15 s after the start) has found the
  // build and two seconds more, then puts the check off; the update is declined.
  std::optional<std::chrono::steady_clock::time_point> found;
  SeenQuestions user([&](SeenQuestions& q) {
    UISlot* label = shell ? shell->slot("updateStatusLabel") : nullptr;
    if (!found && label != nullptr && label->text() == "Доступно обновление: 99.1.0") {
      found = std::chrono::steady_clock::now();
    }
    if (found && std::chrono::steady_clock::now() - *found > 2s && q.isOpen(check) && !q.isOpen(update)) {
      q.answer(check, QStringLiteral("Позже"));
    }
    if (q.isOpen(update) && !q.answer(update, QStringLiteral("No"))) q.answer(update, QStringLiteral("Нет"));
  });
  openWindow({}, &store);
  ASSERT_TRUE(qttest::pumpUntil(
      [&] { return shell->slot("updateStatusLabel")->text() == "Обновление отложено: 99.1.0"; }, 120s))
      << shell->slot("updateStatusLabel")->text() << "\n"
      << ::testing::PrintToString(user.titles) << "\n"
      << appLog.text(40);
  EXPECT_EQ(user.mostAtOnce, 1);
  EXPECT_EQ(user.titles, (std::vector<std::string>{check.toStdString(), update.toStdString()}));
}

}  // namespace
}  // namespace vk::gui
