// The real window's DNS-proxy page against the real service on a simulated machine: its
// "Запустить" points every interface's Windows DNS at the proxy and a matched name gets its
// host route through the gateway; its "Остановить" puts every interface's DNS back exactly and
// leaves "Запустить" ready for the next start; a restore the service cannot confirm says so.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <condition_variable>
#include <mutex>

#include "domainrules/rules_store.h"
#include "guiviews/framework/main_window_description.h"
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

// The report boxes tell no state the proxy has since left. Started from the DNS page and stopped
// from the simple panel, the stop's report («фактически работает=нет») stands in the simple tab
// and on the status page; the next start from the DNS page takes both off. A report of the running proxy goes too once
// the proxy is stopped from outside the window and a status pass has seen it.
TEST_F(DNSProxyWindowE2ETest, NoReportBoxKeepsAReportOfTheProxyBeforeItWasStartedOrStopped) {
  startService();
  openWindow();
  const std::string simpleTabBox = slotOf("simpleReportBoxes", 1);
  const auto stoppedReport = [&](const std::string& slot) {
    return text(slot).find("фактически работает=нет") != std::string::npos;
  };
  const std::string dnsFact = slotOf("systemStatusFactLabels", 3);
  const auto proxyFact = [&](const char* running) { return text(dnsFact).find(running) != std::string::npos; };
  press("dnsProxyStartButton");
  ASSERT_TRUE(qttest::pumpUntil([&] { return idle() && proxyFact("работает да"); }, 120s)) << text(dnsFact);
  press(slotOf("simpleStopButtons", 0));
  ASSERT_TRUE(qttest::pumpUntil(
      [&] { return idle() && stoppedReport(simpleTabBox) && stoppedReport("diagnosticsReportBox"); }, 120s))
      << text(slotOf("simpleStatusLabels", 0)) << "\n"
      << text(simpleTabBox);

  press("dnsProxyStartButton");
  ASSERT_TRUE(qttest::pumpUntil([&] { return idle() && proxyFact("работает да"); }, 120s))
      << text(dnsFact) << "\n"
      << text("dnsSettingsStatusLabel");
  EXPECT_TRUE(text(simpleTabBox).empty()) << "the simple tab keeps the stop's report";
  EXPECT_TRUE(text(slotOf("simpleReportBoxes", 0)).empty()) << "the simple layout keeps the stop's report";
  EXPECT_TRUE(text("diagnosticsReportBox").empty()) << "the status page keeps the stop's report";
  EXPECT_EQ(text("diagnosticsReportLabel"), kDiagnosticsReportPrompt);

  QPushButton* refresh = nullptr;
  for (QPushButton* b : shell.mainWindow()->findChildren<QPushButton*>()) {
    if (b->text() == "Обновить" && b->toolTip().startsWith("Обновить фактическое состояние")) refresh = b;
  }
  press(refresh);
  ASSERT_TRUE(qttest::pumpUntil(
      [&] { return idle() && text("diagnosticsReportBox").find("фактически работает=да") != std::string::npos; }, 120s))
      << text("diagnosticsReportLabel");
  call("POST", "/dns-proxy/stop");
  ASSERT_TRUE(qttest::pumpUntil([&] { return proxyFact("работает нет"); }, 120s)) << text(dnsFact);
  // The pass that wrote the fact takes the report off in the same turn of the loop, or the next.
  EXPECT_TRUE(qttest::pumpUntil([&] { return text("diagnosticsReportBox").empty(); }, 30s))
      << "the status page keeps the report of the running proxy";
  EXPECT_EQ(text("diagnosticsReportLabel"), kDiagnosticsReportPrompt);
}

// The rules server of a user who is offline: nothing listens at its address, so the rules'
// re-synchronisation after a start retries for most of a minute. The window works on the
// process's rules state, which the retry would apply.
struct OfflineRulesServer {
  testing::ScopedEnv rulesURL{"VARDELKIN_RULES_SERVER_URL", "https://127.0.0.1:9/route-list-api.php"};
  std::unique_ptr<DomainRulesStore> store;
};

// Status passes that wait at their first request (GET /status) while the test holds them, so
// that what the window shows meanwhile comes from elsewhere. letOnePassThrough opens the gate
// for the next pass only: it closes again when the pass after that begins.
class HeldPasses {
 public:
  void hold(bool on) {
    {
      std::lock_guard lock(mu_);
      held_ = on;
      passesBeforeClosing_ = -1;
    }
    changed_.notify_all();
  }
  void letOnePassThrough() {
    {
      std::lock_guard lock(mu_);
      held_ = false;
      passesBeforeClosing_ = 1;
    }
    changed_.notify_all();
  }
  void waitWhileHeld(bool passBegins) {
    std::unique_lock lock(mu_);
    if (passBegins && passesBeforeClosing_ >= 0 && passesBeforeClosing_-- == 0) held_ = true;
    changed_.wait_for(lock, 120s, [this] { return !held_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable changed_;
  bool held_ = false;
  int passesBeforeClosing_ = -1;
};

// The service's own GET /status, with which a status pass begins (not /dns/status and the like).
bool beginsAPass(const std::string& url) {
  const std::size_t host = url.find("://");
  return host != std::string::npos && url.find('/', host + 3) == url.size() - std::string_view("/status").size();
}

class HeldPassesHTTP final : public platform::HTTPClient {
 public:
  HeldPassesHTTP(std::unique_ptr<platform::HTTPClient> inner, std::shared_ptr<HeldPasses> held)
      : inner_(std::move(inner)), held_(std::move(held)) {}
  Result<platform::HTTPResponse> send(const platform::HTTPRequest& request) override {
    if (request.method == "GET" && request.url.ends_with("/status")) held_->waitWhileHeld(beginsAPass(request.url));
    return inner_->send(request);
  }

 private:
  std::unique_ptr<platform::HTTPClient> inner_;
  std::shared_ptr<HeldPasses> held_;
};

class OfflineRulesWindowE2ETest : protected OfflineRulesServer, public testing::ProxyWindowE2ETest {
 protected:
  void openWindowWithRules() {
    testing::useThisBuildAsTheServiceFile(programData("VardelkinService.exe"));
    GUIStartOptions o = testing::proxyWindowOptions();
    store = std::make_unique<DomainRulesStore>(
        DomainRulesStoreOptions{.path = dir.file("user/Vardelkin/domain_rules_state.json")});
    o.config = store->initializeDomainRules(o.config);
    o.domainRulesStore = store.get();
    o.domainRulesState = [s = store.get()] { return s->domainRulesStateSnapshot(); };
    o.statusSources = testing::statusSourcesOver([held = passes](std::unique_ptr<platform::HTTPClient> live) {
      return std::make_unique<HeldPassesHTTP>(std::move(live), held);
    });
    openWindowWith(o);
  }
  void TearDown() override {
    passes->hold(false);
    ProxyWindowE2ETest::TearDown();
  }
  bool logged(const std::string& part) const { return appLog.has(part); }
  std::string proxyLine() const { return text(lampLabelSlot(5)); }

  std::shared_ptr<HeldPasses> passes = std::make_shared<HeldPasses>();
};

// The user stops what they just started while the re-synchronisation still retries: the button
// is not held by the retry, the stop puts every interface's DNS back, the retry gives way
// rather than apply the rules over it, and the lamps and buttons take the stop's own reply
// while no status pass gets through.
TEST_F(OfflineRulesWindowE2ETest, StopIsTheUsersWhileTheRulesRetryAndTheLampsTakeItsReply) {
  startService();
  const auto before = dnsSettings();
  openWindowWithRules();

  press("dnsProxyStartButton");
  auto* stop = shell.widgets().as<QPushButton>("dnsProxyStopButton");
  auto* start = shell.widgets().as<QPushButton>("dnsProxyStartButton");
  ASSERT_NE(stop, nullptr);
  // The retry has failed once and waits for its next attempt.
  ASSERT_TRUE(qttest::pumpUntil(
      [&] {
        return text("dnsSettingsStatusLabel").starts_with("DNS-Прокси запущен · ") && stop->isEnabled() &&
               logged("Повторная синхронизация доменных правил, попытка 1/4");
      },
      120s))
      << text("dnsSettingsStatusLabel") << "\n"
      << stop->toolTip().toStdString() << "\n"
      << appLog.text(30);
  EXPECT_FALSE(logged("Сервер доменных правил остаётся недоступен")) << appLog.text(30);
  EXPECT_GT(shell.tasks.busyTasks(), 0);
  EXPECT_NE(proxyLine().find("работает=да"), std::string::npos) << proxyLine();
  // A pass has read the Windows DNS on the proxy, as the service then remembers it.
  ASSERT_TRUE(qttest::pumpUntil(
      [&] { return text(lampLabelSlot(4)).find("только локальный прокси") != std::string::npos; }, 60s))
      << text(lampLabelSlot(4));

  passes->hold(true);
  stop->click();
  // The page's line is written by a job the stop posted: it is waited for too.
  ASSERT_TRUE(qttest::pumpUntil(
      [&] {
        return dnsSettings() == before && idle() &&
               text("dnsSettingsStatusLabel") == "DNS-Прокси остановлен, системный DNS восстановлен";
      },
      120s))
      << dnsSettings().dump() << "\nbefore: " << before.dump() << "\n"
      << text("dnsSettingsStatusLabel");
  EXPECT_TRUE(logged("Повторная синхронизация доменных правил прервана")) << appLog.text(30);
  EXPECT_FALSE(logged("Сервер доменных правил остаётся недоступен")) << appLog.text(30);
  EXPECT_EQ(call("GET", "/dns-proxy/status?fast=1")["running"], false);
  EXPECT_EQ(readConfig()["dns_proxy_enabled"], false);
  // No pass has got through since the stop: what the window shows is the stop's reply.
  EXPECT_TRUE(qttest::pumpUntil(
      [&] { return proxyLine().find("работает=нет") != std::string::npos && !stop->isEnabled(); }, 10s))
      << proxyLine() << "\n"
      << stop->toolTip().toStdString();
  // The first pass after the stop shows the machine as the stop left it: the Windows DNS no
  // longer on the proxy, nothing to stop or restore. Later passes stay held, so no poll mends it.
  passes->letOnePassThrough();
  auto* restore = shell.widgets().as<QPushButton>("dnsRestoreButton");
  ASSERT_NE(restore, nullptr);
  EXPECT_TRUE(qttest::pumpUntil(
      [&] {
        return !text(lampLabelSlot(4)).empty() &&
               text(lampLabelSlot(4)).find("только локальный прокси") == std::string::npos && !stop->isEnabled() &&
               !restore->isEnabled() && start->isEnabled();
      },
      60s))
      << text(lampLabelSlot(4)) << "\n"
      << proxyLine() << "\n"
      << stop->toolTip().toStdString() << "\n"
      << restore->toolTip().toStdString();
  passes->hold(false);
  ASSERT_TRUE(qttest::pumpUntil([&] { return start->isEnabled() && idle(); }, 60s)) << start->toolTip().toStdString();
}

// Windows DNS left on the proxy's address with the proxy stopped and no backup to restore it
// from: the page's "Восстановить" gets "ok" false and says so in the page's status line with the
// service's words, and the DNS stays as it was.
TEST_F(DNSProxyWindowE2ETest, ARestoreTheServiceCannotConfirmIsShownAsNotRestored) {
  deadDNSArranged = true;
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

// The user at the window's message boxes: a question is answered yes, a notice is closed, and the
// texts of both are kept.
class MessageBoxUser {
 public:
  MessageBoxUser() {
    timer_.setInterval(50);
    QObject::connect(&timer_, &QTimer::timeout, [this] { answer(); });
    timer_.start();
  }
  std::vector<std::string> questions, notices;

 private:
  void answer() {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (box == nullptr || !box->isVisible()) continue;
      if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
        questions.push_back(box->text().toStdString());
        yes->click();
      } else if (QAbstractButton* ok = box->button(QMessageBox::Ok)) {
        notices.push_back(box->text().toStdString());
        ok->click();
      }
    }
  }
  QTimer timer_;
};

// The service stopped from its page while netsh refuses every restore: the question names the
// adapter without the service's paragraph the page shows already, and afterwards the window says
// where the user looks, in the simple panel and in a box, that the PC has no DNS and what to do on
// which adapter.
TEST_F(DNSProxyWindowE2ETest, StoppingTheServiceThatLeavesTheDNSOnTheProxySaysSoWhereTheUserLooks) {
  setMachine("administrator", true);
  const json kept = keepProxyAnswering();
  if (HasFailure()) return;
  const std::string keptParagraph = kept["status"].value("last_error", "");
  ASSERT_FALSE(keptParagraph.empty());
  openWindow();
  deadDNSArranged = true;  // the stop of the service cannot give the DNS back either

  MessageBoxUser user;
  press("serviceStopButton", 60s);
  ASSERT_TRUE(qttest::pumpUntil([&] { return !user.notices.empty() && idle(); }, 200s)) << appLog.text();
  ASSERT_EQ(user.questions.size(), 1u);
  EXPECT_NE(user.questions[0].find("компьютер останется без DNS"), std::string::npos) << user.questions[0];
  EXPECT_NE(user.questions[0].find("«Ethernet»"), std::string::npos) << user.questions[0];
  EXPECT_EQ(user.questions[0].find(keptParagraph), std::string::npos) << user.questions[0];
  const std::string panel = text(slotOf("simpleStatusLabels", 0));
  for (const std::string& told : {panel, user.notices[0]}) {
    EXPECT_NE(told.find("компьютер сейчас без DNS"), std::string::npos) << told;
    EXPECT_NE(told.find("«Ethernet»"), std::string::npos) << told;
  }
  ASSERT_TRUE(manager->waitForState(testing::kServiceNameE2E, kServiceStopped, 60s));
  EXPECT_FALSE(listedProxyAddresses().empty()) << dnsSettings().dump();
}

// Stopped while netsh refused every restore, the proxy answers on: the page's «Восстановить» is
// what is left to do, and once netsh works again it gives the Windows DNS back.
TEST_F(DNSProxyWindowE2ETest, WhileAStopWaitsForTheRestoreThePagesRestoreTriesItAgain) {
  const auto before = dnsSettings();
  keepProxyAnswering();
  if (HasFailure()) return;
  std::filesystem::remove(machine->dir() + "/faults.json");
  openWindow();

  press("dnsRestoreButton", 60s);
  ASSERT_TRUE(
      qttest::pumpUntil([&] { return idle() && text("dnsSettingsStatusLabel").starts_with("Системный DNS"); }, 60s))
      << text("dnsSettingsStatusLabel");
  EXPECT_TRUE(text("dnsSettingsStatusLabel").starts_with("Системный DNS восстановлен"))
      << text("dnsSettingsStatusLabel");
  EXPECT_EQ(dnsSettings(), before) << dnsSettings().dump();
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
