// The real window's rule editors against the real service on a simulated machine and the fake
// rules server over TLS: the start registers the installation and takes the common list; a rule
// typed into an editor and saved reaches the service's configuration and, with the proxy
// running, its names get their host routes, the system status page judging the service against
// the rules and the proxy as they now are; the upload carries the installation's secret in
// its header only, never in a file or a log line.
#include <gtest/gtest.h>

#include <QKeyEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <filesystem>
#include <fstream>

#include "domainrules/rules_store.h"
#include "guiviews/framework/main_window_description.h"
#include "support/fake_rules_server.h"
#include "support/fake_upstream.h"
#include "window/proxy_window_e2e_fixture.h"

namespace vk::gui {
namespace {

using namespace std::chrono_literals;
using testing::FakeRulesModel;

// Key presses as the keyboard delivers them to the focused editor.
void typeInto(QWidget* widget, const QString& keys) {
  for (const QChar c : keys) {
    const int key = c == '\n' ? static_cast<int>(Qt::Key_Return) : c.toUpper().unicode();
    const QString text = c == '\n' ? QString("\r") : QString(c);
    QKeyEvent press(QEvent::KeyPress, key, Qt::NoModifier, text);
    QKeyEvent release(QEvent::KeyRelease, key, Qt::NoModifier, text);
    QCoreApplication::sendEvent(widget, &press);
    QCoreApplication::sendEvent(widget, &release);
  }
}

bool holds(const nlohmann::ordered_json& list, const std::string& item) {
  return list.is_array() && std::find(list.begin(), list.end(), item) != list.end();
}

// The rules server of the test and the rules state the window works on: they outlive the
// window, which holds the state.
struct RulesServerOfTheTest {
  testing::FakeRulesServer rules;
  testing::ScopedEnv rulesURL{"VARDELKIN_RULES_SERVER_URL", rules.apiURL()};
  testing::ScopedEnv rulesCA{"VARDELKIN_RULES_SERVER_CA_FILE", rules.caFile()};
  std::unique_ptr<DomainRulesStore> store;
};

class DomainRulesWindowE2ETest : protected RulesServerOfTheTest, public testing::ProxyWindowE2ETest {
 protected:
  void SetUp() override {
    ProxyWindowE2ETest::SetUp();
    if (IsSkipped() || HasFatalFailure()) return;
    rules.withModel([](FakeRulesModel& m) {
      m.versions.push_back({"v-42", "2026-12-01T09:00:00Z", "seed", "", {"common.example", "shared.example"}});
    });
  }

  // The window works on the process's rules state, made from the service's configuration.
  void openWindow() {
    testing::useThisBuildAsTheServiceFile(programData("VardelkinService.exe"));
    GUIStartOptions o = testing::thisBuildsWindowOptions();
    o.config.MatchDNS = testing::kMatchDNS;
    store = std::make_unique<DomainRulesStore>(
        DomainRulesStoreOptions{.path = dir.file("user/Vardelkin/domain_rules_state.json")});
    o.config = store->initializeDomainRules(o.config);
    o.domainRulesStore = store.get();
    o.domainRulesState = [s = store.get()] { return s->domainRulesStateSnapshot(); };
    openWindowWith(o);
  }
  QPushButton* visibleButton(const QString& caption) {
    for (QPushButton* b : shell.widgets().root->findChildren<QPushButton*>()) {
      if (b->text() == caption && b->isVisible()) return b;
    }
    return nullptr;
  }
  // Waits until the system status page, in a rendering whose fact of that index holds the text,
  // finds the system in order; true when it does.
  bool systemStatusInOrderWith(int fact, const std::string& holding) {
    return qttest::pumpUntil(
        [&] {
          return text(slotOf("systemStatusFactLabels", fact)).find(holding) != std::string::npos &&
                 text("systemStatusSummaryLabel") == "Все проверенные компоненты работают штатно";
        },
        60s);
  }
  std::string systemStatusPage() const {
    std::string page = text("systemStatusSummaryLabel") + "\n" + text("systemStatusAttentionBox");
    for (int i = 0; i < 7; ++i) page += "\n" + text(slotOf("systemStatusFactLabels", i));
    return page;
  }
  // Every file of the test's folder that holds the text: the simulated machine with its
  // machine-wide and per-user folders, and the rules state.
  std::vector<std::string> filesHolding(const std::string& needle) {
    std::vector<std::string> out;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(dir.path())) {
      if (!entry.is_regular_file()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      const std::string content((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
      if (content.find(needle) != std::string::npos) out.push_back(entry.path().string());
    }
    return out;
  }
};

TEST_F(DomainRulesWindowE2ETest, TheStartSynchronisesATypedRuleReachesTheServiceAndItsNamesAreRouted) {
  startService();
  matchServer->setDefault(testing::FakeDNSAction::answer({{"203.0.113.44", 300}}));
  openWindow();

  // The start registers, fetches the common list and hands the layers to the service.
  ASSERT_TRUE(qttest::pumpUntil(
      [&] {
        return text("dnsSettingsStatusLabel") == "Доменные правила применены и синхронизированы" &&
               shell.tasks.busyTasks() == 0;
      },
      60s))
      << text("dnsSettingsStatusLabel");
  EXPECT_EQ(rules.requestsFor("register").size(), 1u);
  EXPECT_FALSE(rules.requestsFor("effective").empty());
  EXPECT_TRUE(holds(call("GET", "/config")["common_domain_suffixes"], "common.example"));
  EXPECT_NE(text(slotOf("domainRulesSummaryLabels", 0)).find("общий список: v-42"), std::string::npos)
      << text(slotOf("domainRulesSummaryLabels", 0));

  // A rule typed into the simple panel's editor reaches the other editors and, saved, the service.
  auto* editor = shell.widgets().as<QPlainTextEdit>(slotOf("domainRuleEditors", 1));
  ASSERT_NE(editor, nullptr);
  ASSERT_TRUE(editor->isVisible());
  editor->setFocus();
  editor->moveCursor(QTextCursor::End);
  typeInto(editor, editor->toPlainText().isEmpty() ? "typed.example" : "\ntyped.example");
  EXPECT_NE(text(slotOf("domainRuleEditors", 0)).find("typed.example"), std::string::npos);
  EXPECT_EQ(text(slotOf("simpleRulesStatusLabels", 0)), "Есть несохранённые изменения");
  QPushButton* save = visibleButton("Сохранить правила");
  ASSERT_NE(save, nullptr);
  save->click();
  ASSERT_TRUE(qttest::pumpUntil(
      [&] {
        return text("dnsSettingsStatusLabel").starts_with("Сохранено и применено: ") && shell.tasks.busyTasks() == 0;
      },
      60s))
      << text("dnsSettingsStatusLabel");
  EXPECT_TRUE(text("dnsSettingsStatusLabel").ends_with("онлайн-синхронизация выполнена"))
      << text("dnsSettingsStatusLabel");
  const auto config = call("GET", "/config");
  EXPECT_TRUE(holds(config["personal_domain_suffixes"], "typed.example")) << config.dump();
  EXPECT_TRUE(holds(config["domain_suffixes"], "typed.example")) << config.dump();
  // The status page judges the service against the rules as saved, not as the window started.
  EXPECT_TRUE(systemStatusInOrderWith(4, "личных " + std::to_string(config["personal_domain_suffixes"].size()) + " ·"))
      << systemStatusPage();
  EXPECT_EQ(text("systemStatusAttentionBox"), "Замечаний не обнаружено.");

  // With the proxy running, a name under the typed rule is matched and routed.
  press("dnsProxyStartButton");
  ASSERT_TRUE(qttest::pumpUntil(
      [&] { return call("GET", "/dns-proxy/status?fast=1")["running"] == true && shell.tasks.busyTasks() == 0; }, 120s))
      << text("dnsSettingsStatusLabel");
  std::set<std::string> routes;
  ASSERT_TRUE(ask(testing::FakeUpstream::buildQuery(0x4242, "www.typed.example"), &routes));
  EXPECT_TRUE(routes.contains(std::string("203.0.113.44 via ") + testing::kVPNGateway))
      << ::testing::PrintToString(routes);
  // ... and the proxy as started, not as it was off when the window opened.
  EXPECT_TRUE(systemStatusInOrderWith(3, "включён да · работает да")) << systemStatusPage();
  EXPECT_EQ(text("systemStatusAttentionBox"), "Замечаний не обнаружено.");

  // The upload carried the list and the secret, the secret in its header only.
  std::string secret;
  rules.withModel([&](FakeRulesModel& m) {
    ASSERT_EQ(m.installations.size(), 1u);
    secret = m.installations.begin()->second.secret;
    EXPECT_TRUE(std::find(m.installations.begin()->second.personal.begin(),
                          m.installations.begin()->second.personal.end(),
                          "typed.example") != m.installations.begin()->second.personal.end());
  });
  ASSERT_FALSE(secret.empty());
  const auto uploads = rules.requestsFor("personal");
  ASSERT_FALSE(uploads.empty());
  for (const auto& r : uploads) {
    EXPECT_EQ(r.header("X-Installation-Secret").value_or(""), secret);
    EXPECT_EQ(r.body.find(secret), std::string::npos);
    EXPECT_EQ(r.rawQuery.find(secret), std::string::npos);
  }
  EXPECT_TRUE(filesHolding(secret).empty()) << ::testing::PrintToString(filesHolding(secret));
  for (const std::string& line : appLog.lines()) EXPECT_EQ(line.find(secret), std::string::npos) << line;
}

}  // namespace
}  // namespace vk::gui
