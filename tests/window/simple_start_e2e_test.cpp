// The simple mode's "Запустить" and "Остановить" of the real window on a fresh simulated machine
// with no service: a user without administrator rights accepts the elevation prompt, the
// bootstrap installs and starts the real service, the proxy starts and every interface's Windows
// DNS points at it, and a matched name gets its host route through the gateway; the stop puts
// every interface's DNS back exactly. A refused prompt leaves the machine as it was.
#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QPlainTextEdit>
#include <QStringList>
#include <QTextEdit>
#include <QTimer>

#include "core/app_paths.h"
#include "guiviews/framework/main_window_description.h"
#include "support/fake_upstream.h"
#include "window/proxy_window_e2e_fixture.h"

namespace vk::gui {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

// The user at the check's repair offer: reads it and answers with the first of its buttons whose
// caption is one of `answers`.
class RepairOfferAnswerer {
 public:
  struct Offer {
    std::string text;
    std::string answer;
  };
  explicit RepairOfferAnswerer(QStringList answers) : answers_(std::move(answers)) {
    timer_.setInterval(50);
    QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
    timer_.start();
  }
  const std::vector<Offer>& offers() const { return offers_; }

 private:
  void answer() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QDialog*>(widget);
      if (dialog == nullptr || !dialog->isVisible() || dialog->windowTitle() != QStringLiteral("Проверка завершена")) {
        continue;
      }
      QString text;
      for (auto* box : dialog->findChildren<QPlainTextEdit*>()) text += box->toPlainText();
      for (auto* box : dialog->findChildren<QTextEdit*>()) text += box->toPlainText();
      for (QPushButton* button : dialog->findChildren<QPushButton*>()) {
        if (!answers_.contains(button->text())) continue;
        offers_.push_back({text.toStdString(), button->text().toStdString()});
        button->click();
        break;
      }
    }
  }

  QStringList answers_;
  QTimer timer_;
  std::vector<Offer> offers_;
};

class SimpleStartE2ETest : public testing::ProxyWindowE2ETest {
 protected:
  std::string status() const { return text(slotOf("simpleStatusLabels", 0)); }
  // The buttons get longer than in the other window tests, and a failure tells the status line.
  void press(const std::string& name) {
    ProxyWindowE2ETest::press(name, 90s, [this] { return status(); });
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
  // With VK_WINDOW_PICTURES set, the window once a status pass has shown
  // the started machine, as a PNG in that folder.
  void savePictureIfAsked(const std::string& name) {
    const std::string folder = picturesFolder();
    if (folder.empty()) return;
    ASSERT_TRUE(qttest::pumpUntil(
        [&] {
          return text(lampLabelSlot(1)).starts_with("API службы: доступен") &&
                 !text(slotOf("simpleReportBoxes", 0)).empty();
        },
        30s));
    saveWindowPicture(folder, name);
  }
  // The simple panel's «Проверить».
  QPushButton* checkButton() {
    for (QPushButton* b : shell.mainWindow()->findChildren<QPushButton*>()) {
      if (b->text() == "Проверить" && b->toolTip().startsWith("Проверить состояние системы")) return b;
    }
    return nullptr;
  }
  // Where this window hands its safe configuration to the bootstrap.
  static std::string requestFile() { return firstStartRequestPath(); }
};

TEST_F(SimpleStartE2ETest, TheElevatedBootstrapInstallsTheServiceTheProxyRunsAndTheStopPutsTheDNSBack) {
  matchServer->setDefault(testing::FakeDNSAction::answer({{"203.0.113.10", 300}}));
  const auto before = dnsSettings();
  ASSERT_FALSE(serviceInstalled());
  openWindowAsUser("accept", testing::proxyWindowOptions());

  press(slotOf("simpleStartButtons", 0));
  ASSERT_TRUE(statusReads({"Запуск завершён", "Запущено, но диагностика", "Компоненты запущены", "Запуск не",
                           "Первый запуск не завершён", "Запуск отменён"}))
      << status();
  EXPECT_TRUE(status().starts_with("Запуск завершён. ")) << status();
  ASSERT_TRUE(serviceInstalled());
  EXPECT_TRUE(testing::everyInterfaceUsesTheProxy(dnsSettings())) << dnsSettings().dump();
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
  // The DNS page and the status page tell this stop, not the start or a diagnosis stage.
  EXPECT_TRUE(qttest::pumpUntil(
      [&] { return text("dnsSettingsStatusLabel") == "Остановлено. Исходные DNS восстановлены."; }, 30s))
      << text("dnsSettingsStatusLabel");
  EXPECT_TRUE(
      qttest::pumpUntil([&] { return text("diagnosticsReportLabel").starts_with("Самодиагностика завершена: "); }, 30s))
      << text("diagnosticsReportLabel");
  EXPECT_EQ(dnsSettings(), before) << dnsSettings().dump() << "\nbefore: " << before.dump();
  EXPECT_EQ(call("GET", "/dns-proxy/status?fast=1")["running"], false);
  EXPECT_EQ(readConfig()["dns_proxy_enabled"], false);
}

TEST_F(SimpleStartE2ETest, ARefusedElevationLeavesTheMachineAsItWasAndSaysWhy) {
  const auto before = dnsSettings();
  const json configBefore = readConfig();
  openWindowAsUser("refuse", testing::proxyWindowOptions());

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

// A simple start that fails at the switch of the Windows DNS is undone, which switches the proxy
// off again: the check afterwards takes it for no stop of the user's, and offers the start again
// with the reason it failed.
TEST_F(SimpleStartE2ETest, TheCheckAfterAFailedStartOffersTheStartAgainWithItsReason) {
  startService();
  const auto before = dnsSettings();
  writeFaults(json::array({failingNetsh("address=127.0.0.1", "The parameter is incorrect.")}));
  openWindow();

  press(slotOf("simpleStartButtons", 0));
  ASSERT_TRUE(statusReads({"Запуск завершён", "Запущено, но диагностика", "Компоненты запущены", "Запуск не",
                           "Первый запуск не завершён", "Запуск отменён"}))
      << status();
  ASSERT_TRUE(status().starts_with("Запуск не завершён: ")) << status();
  EXPECT_NE(status().find("не удалось назначить Windows локальный DNS 127.0.0.1"), std::string::npos) << status();
  EXPECT_EQ(dnsSettings(), before) << dnsSettings().dump();

  RepairOfferAnswerer user({QStringLiteral("Закрыть")});
  ProxyWindowE2ETest::press(checkButton(), 90s);
  ASSERT_TRUE(statusReads({"Проверка завершена"})) << status();
  EXPECT_EQ(status(), "Проверка завершена: требуемые исправления отложены пользователем.");
  ASSERT_EQ(user.offers().size(), 1u) << status();
  const std::string& offer = user.offers()[0].text;
  EXPECT_NE(offer.find("• запуск DNS-Прокси не завершён: "), std::string::npos) << offer;
  EXPECT_NE(offer.find("не удалось назначить Windows локальный DNS 127.0.0.1"), std::string::npos) << offer;
}

// The user stopped the proxy while netsh refused every restore, so it answers on: the check says
// the stop waits for the restore, and its repair, once netsh works again, gives the Windows DNS
// back without switching the routing on that the user stopped.
TEST_F(SimpleStartE2ETest, WhileAStopWaitsForTheRestoreTheChecksRepairRetriesTheRestore) {
  const auto before = dnsSettings();
  keepProxyAnswering();
  if (HasFailure()) return;
  openWindow();

  std::filesystem::remove(machine->dir() + "/faults.json");
  RepairOfferAnswerer user({QStringLiteral("Повторить восстановление"), QStringLiteral("Запустить исправление")});
  ProxyWindowE2ETest::press(checkButton(), 90s);
  ASSERT_TRUE(qttest::pumpUntil([&] { return !user.offers().empty() && idle(); }, 180s)) << status();
  const RepairOfferAnswerer::Offer& offer = user.offers()[0];
  EXPECT_EQ(offer.answer, "Повторить восстановление") << offer.text;
  EXPECT_NE(offer.text.find("остановка ждёт восстановления исходных DNS Windows"), std::string::npos) << offer.text;
  EXPECT_EQ(offer.text.find("DNS-прокси выключен"), std::string::npos) << offer.text;
  ASSERT_TRUE(statusReads({"Системный DNS"})) << status();
  EXPECT_TRUE(status().starts_with("Системный DNS восстановлен")) << status();
  EXPECT_EQ(dnsSettings(), before) << dnsSettings().dump();
  EXPECT_EQ(readConfig()["dns_proxy_enabled"], false);
}

}  // namespace
}  // namespace vk::gui
