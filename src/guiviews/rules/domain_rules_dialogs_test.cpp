// The rule analysis, common-list and history dialogs over the real rules client and the fake
// rules server, with the GUI thread and the keyed tasks as queues the test runs by hand: what
// each dialog shows, the administrator's login, save and rollback, their refusals, and that a
// dialog closed while its task runs is left alone by the task's late results.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "domainrules/rule_files.h"
#include "guiviews/framework/server_text.h"
#include "guiviews/rules/common_rules_dialog.h"
#include "guiviews/rules/common_rules_history_dialog.h"
#include "guiviews/rules/common_rules_password_prompt.h"
#include "guiviews/rules/domain_rules_analysis_dialog.h"
#include "guiviews/rules/rules_client_server.h"
#include "support/fake_clock.h"
#include "support/fake_rules_dialog_ports.h"
#include "support/fake_rules_server.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using testing::FakeRulesModel;
using testing::ScriptedDialogs;
using testing::ScriptedRulesReply;
using OpenDialog = ScriptedDialogs::OpenDialog;
using testing::FakeSlot;

const std::string kPasswordTitle = kCommonRulesPasswordTitle;
const std::string kHistoryTitle = kCommonHistoryTitle;

// Joins the dialogs to a real store and client talking to the fake server, while runOnUI and
// runTaskKey only queue their work. What a dialog starts runs when a test calls settle() or pops a
// queue itself, so a test can look at the widgets between a press and its result.
class DomainRulesDialogsTest : public ::testing::Test {
 protected:
  // The server starts with two versions, but the client is not refreshed here: a test that needs
  // version 2 as the local list has to refresh first.
  void SetUp() override {
    server->withModel([](FakeRulesModel& m) {
      // The two versions share a.example and differ in one rule each, so going back from 2 to 1
      // adds b.example and removes c.example.
      m.versions.push_back({"1", "2026-11-01T09:00:00Z", "seed", "", {"a.example", "b.example"}});
      m.versions.push_back({"2", "2026-11-02T09:00:00Z", "save", "", {"a.example", "c.example"}});
    });
    DomainRulesStoreOptions o;
    o.path = temp.file("domain_rules_state.json");
    o.clock = &clock;
    store = std::make_unique<DomainRulesStore>(std::move(o));
    VeskConfig config;
    // Together with the server's version 2 this personal rule makes three effective rules:
    // a.example, c.example and mine.example.
    config.DomainSuffixes = {"mine.example"};
    store->initializeDomainRules(config);
    client = std::make_shared<DomainRulesClient>(
        *store, DomainRulesClientOptions{{server->apiURL(), server->caFile()}, 5s, nullptr});

    // Counts the snapshots taken through the window while settle() runs a GUI job, which shows
    // whether a task left its reading of the local list to the GUI thread.
    window->onSnapshot = [this] {
      if (runningUIJob) ++snapshotsOnUI;
      return store->domainRulesStateSnapshot();
    };
    auto d = std::make_shared<DomainRulesDialogDeps>(window, std::make_shared<RulesClientServer>(client));
    d->prompts = &prompts;
    // Queued and not called at once, so a dialog can close between the posting of a job and its
    // run.
    d->runOnUI = [this](std::function<void()> fn) { ui.push_back(std::move(fn)); };
    d->runTaskKey = [this](const std::string& key, const std::string& title, std::function<void()> fn) {
      taskKeys.push_back(key + "|" + title);
      tasks.push_back(std::move(fn));
      // Accepted even when a task with the same key is still queued: the keys are recorded here,
      // not enforced.
      return true;
    };
    d->log = [this](const std::string& line) { log.push_back(line); };
    deps = d;
  }

  // Runs the queued tasks and then the GUI thread's jobs they posted, until both are empty.
  void settle() {
    // The outer loop is needed because a GUI job may start a further task, as the job that ends a
    // rollback does with its reload.
    while (!tasks.empty() || !ui.empty()) {
      while (!tasks.empty()) {
        // Moved out and popped before the call, since the function may push onto the same queue.
        auto fn = std::move(tasks.front());
        tasks.pop_front();
        fn();
      }
      while (!ui.empty()) {
        auto fn = std::move(ui.front());
        ui.pop_front();
        runningUIJob = true;
        fn();
        runningUIJob = false;
      }
    }
  }

  // Writes the block straight into the local state without any login, so a dialog opened
  // afterwards finds it there from the start.
  void blockAdministrator() {
    ASSERT_TRUE(store->update(
        [](DomainRulesState& s) -> Status {
          s.CommonAdminBlocked = true;
          return {};
        },
        true));
  }

  // The password prompt answers with this text through "Войти".
  void typePassword(OpenDialog& prompt, const std::string& password) {
    prompt.at(kCommonRulesPasswordSlot).setText(password);
    // The prompt keeps its action names in an unnamed namespace, so they are spelled out in the
    // tests.
    prompt.press("login");
  }

  // The history dialog opened from the common-list dialog: `act` runs while it is open, and
  // afterwards the common-list dialog's status is kept in parentStatus.
  void withHistory(std::function<void(OpenDialog&)> act) {
    // One callback serves each dialog that opens, nested ones included, and tells them apart by
    // title. Pressing the history action returns only after the history dialog has closed, which
    // is why the status read next already holds what the history left there.
    prompts.whileOpen = [this, act = std::move(act)](OpenDialog& open) {
      if (open.title == kHistoryTitle) return act(open);
      open.press(kCommonRulesHistoryAction);
      parentStatus = open.at(kCommonRulesStatusSlot).text();
      open.press("close");
    };
  }
  // Read as soon as the history dialog returns; GUI jobs still queued at that moment have not
  // changed it yet.
  std::string parentStatus;

  // Has to stay above `machine`, whose initialiser calls temp.file(): members are initialised in
  // the order of declaration.
  testing::TempDir temp;
  testing::ScopedEnv machine{"VARDELKIN_WINSIM", temp.file("machine")};
  // The store is given this clock's address, so the clock is declared first and destroyed after
  // it.
  testing::FakeClock clock;
  std::unique_ptr<testing::FakeRulesServer> server = std::make_unique<testing::FakeRulesServer>();
  // The client works on this store by reference. Declared earlier, the store outlives the client,
  // the deps and the queued functions at teardown.
  std::unique_ptr<DomainRulesStore> store;
  std::shared_ptr<DomainRulesClient> client;
  ScriptedDialogs prompts;
  std::shared_ptr<const DomainRulesDialogDeps> deps;

  // The front runs next. Tests read tasks.size() to see what a press started, and pop by hand
  // where settle() would run too far.
  std::deque<std::function<void()>> ui, tasks;
  // Each task key is kept as "key|title" in the order of starting. Both vectors grow over the
  // whole test, so a test with several rounds clears them itself.
  std::vector<std::string> taskKeys, log;
  // The main window's rules: its draft, applies, refreshes and "Общий список" button.
  std::shared_ptr<testing::FakeRulesDialogWindow> window = std::make_shared<testing::FakeRulesDialogWindow>();
  // The local rules read by a job the tasks posted to the GUI thread.
  bool runningUIJob = false;
  // Grows only for jobs run through settle(); a snapshot taken by a press the test makes directly
  // is not counted.
  int snapshotsOnUI = 0;
};

TEST_F(DomainRulesDialogsTest, TheAnalysisCountsTheDraftAsTypedAndShowsTheReport) {
  ASSERT_TRUE(store->update(
      [](DomainRulesState& s) -> Status {
        s.CommonRules = {"example"};
        return {};
      },
      true));
  // A duplicate and an invalid line count as issues here, unlike in the summaries.
  window->draft = {"x.example", "x.example", "bad rule", "", "# note"};
  prompts.whileOpen = [&](OpenDialog& open) {
    EXPECT_EQ(open.title, kDomainRulesAnalysisTitle);
    // The draft's five lines come to one personal rule, and as example already covers x.example
    // the effective list stays at one. The duplicate, the invalid line and the overlap with the
    // common rule make the three issues.
    EXPECT_EQ(open.at(kDomainRulesAnalysisCountsSlot).text(),
              "Проверено: общих 1 · личных 1 · итоговых 1 · пересечений 3");
    // The expected report comes from the same functions with the same input, so this checks what
    // the dialog passes on, not the wording of the report.
    const DomainRulesAnalysis a = analyzeDomainRules({"example"}, window->draft);
    EXPECT_EQ(open.at(kDomainRulesAnalysisReportSlot).text(),
              formatDomainRulesAnalysis(a.CommonCount, a.PersonalCount, a.EffectiveCount, a.Issues));
    open.press("close");
  };
  showDomainRulesAnalysisFromGUI(*deps);
  EXPECT_EQ(prompts.shown.size(), 1u);
  EXPECT_TRUE(prompts.messageBoxes.empty());

  const UINode d = prompts.shown.front();
  EXPECT_EQ(std::tie(d.minWidth, d.minHeight, d.width, d.height), std::tuple(680, 460, 760, 560));

  // Makes the next dialog fail to build, so runDialog returns an error whose text has to appear in
  // the message box.
  prompts.buildError = "no dialog today";
  showDomainRulesAnalysisFromGUI(*deps);
  ASSERT_EQ(prompts.messageBoxes.size(), 1u);
  EXPECT_EQ(prompts.messageBoxes[0].title, kDomainRulesAnalysisTitle);
  EXPECT_EQ(prompts.messageBoxes[0].text, "Не удалось открыть окно:\r\nno dialog today");
  EXPECT_EQ(prompts.messageBoxes[0].icon, MessageIcon::error);
}

// Three runs over one ScriptedDialogs: confirmed, cancelled and closed by Esc. A run after a
// successful one also shows that no password is carried over.
TEST_F(DomainRulesDialogsTest, ThePasswordPromptRefusesABlankPasswordAndClearsItsFieldOnEitherButton) {
  // Blanks only: refused, the prompt stays open with the focus back in the field.
  prompts.whileOpen = [&](OpenDialog& open) {
    FakeSlot& field = open.at(kCommonRulesPasswordSlot);
    typePassword(open, "   ");
    EXPECT_FALSE(open.closed());
    // The prompt calls focus() only when it refuses, so the count of one belongs to the blank
    // password.
    EXPECT_EQ(field.focused, 1);
    ASSERT_EQ(prompts.messageBoxes.size(), 1u);
    EXPECT_EQ(prompts.messageBoxes[0].title, kPasswordTitle);
    EXPECT_EQ(prompts.messageBoxes[0].text, "Введите пароль.");
    EXPECT_EQ(prompts.messageBoxes[0].icon, MessageIcon::information);
    // Then a password with blanks around it, taken as typed.
    typePassword(open, " secret ");
    EXPECT_TRUE(open.closed());
    // The fake's slots can still be read while this callback runs, even after the close, so the
    // text the handler left behind can be checked.
    EXPECT_EQ(field.text(), "");
  };
  CommonRulesPassword typed = promptCommonRulesPassword(prompts);
  EXPECT_TRUE(typed.confirmed);
  EXPECT_EQ(typed.password, " secret ");

  prompts.whileOpen = [&](OpenDialog& open) {
    open.at(kCommonRulesPasswordSlot).setText("half typed");
    open.press("cancel");
    EXPECT_EQ(open.at(kCommonRulesPasswordSlot).text(), "");
  };
  typed = promptCommonRulesPassword(prompts);
  EXPECT_FALSE(typed.confirmed);
  EXPECT_EQ(typed.password, "");

  // Esc: nothing confirmed.
  prompts.whileOpen = [&](OpenDialog& open) {
    open.at(kCommonRulesPasswordSlot).setText("typed");
    // Nothing pressed the confirming button, so confirmed stays false although the field holds
    // text.
    open.cancel();
  };
  EXPECT_FALSE(promptCommonRulesPassword(prompts).confirmed);

  const UINode d = commonRulesPasswordDescription();
  // Equal minimum and maximum are what a fixed dialog of 430 by 165 comes to: it cannot be
  // resized.
  EXPECT_EQ(std::tie(d.minWidth, d.maxWidth, d.minHeight, d.maxHeight), std::tuple(430, 430, 165, 165));
  // Without the mask the password would be readable on the screen while it is typed.
  EXPECT_TRUE(findNamed(d, kCommonRulesPasswordSlot)->password);
}

TEST_F(DomainRulesDialogsTest, AnOpeningShowsTheLocalListAndIsBlockedFromTheStartWhenTheStateSaysSo) {
  // The order matters: the store is blocked in the second round and nothing lifts the block again.
  for (const bool blocked : {false, true}) {
    SCOPED_TRACE(blocked);
    if (blocked) blockAdministrator();
    prompts.whileOpen = [&](OpenDialog& open) {
      EXPECT_EQ(open.title, kCommonRulesDialogTitle);
      // The expected texts are built from the store, so the test does not depend on which common
      // list a fresh store begins with.
      const DomainRulesState s = store->domainRulesStateSnapshot();
      EXPECT_EQ(open.at(kCommonRulesTextSlot).text(), join(s.CommonRules, "\r\n"));
      EXPECT_TRUE(open.at(kCommonRulesTextSlot).readOnly());
      EXPECT_EQ(open.at(kCommonRulesStatusSlot).text(),
                sformat("Общих правил: %d · версия: %s", s.CommonRules.size(), s.CommonVersion));
      // Only editing follows the block; refreshing and the history stay open to a blocked
      // administrator, as they need no login.
      EXPECT_EQ(open.at(kCommonRulesEditSlot).enabled(), !blocked);
      EXPECT_FALSE(open.at(kCommonRulesSaveSlot).enabled());
      EXPECT_TRUE(open.at(kCommonRulesRefreshSlot).enabled());
      EXPECT_TRUE(open.at(kCommonRulesHistorySlot).enabled());
      open.press("close");
    };
    showCommonDomainRulesFromGUI(deps);
  }
  EXPECT_TRUE(tasks.empty());
  EXPECT_TRUE(server->requests().empty()) << "opening asks the server nothing";
}

TEST_F(DomainRulesDialogsTest, RefreshingTakesTheServersListAndSaysWhatTheApplyCameTo) {
  // The refresh itself will succeed while the apply has two complaints, so the status must carry
  // the good result and both notes together.
  window->applyNotes = {.applied = false, .saveFailed = true};
  prompts.whileOpen = [&](OpenDialog& open) {
    open.press(kCommonRulesRefreshAction);
    // Written by the press itself; the task is only queued at this point.
    EXPECT_EQ(open.at(kCommonRulesStatusSlot).text(), "Подключение к серверу…");
    ASSERT_EQ(taskKeys, std::vector<std::string>{"domain-rules-online|Обновление доменных правил"});
    settle();
    EXPECT_EQ(open.at(kCommonRulesTextSlot).text(), "a.example\r\nc.example");
    // Two common rules and mine.example make the three effective ones. The notes about the service
    // and the local file follow the counts and do not turn the refresh into a failure.
    EXPECT_EQ(open.at(kCommonRulesStatusSlot).text(),
              "Общих правил: 2 · версия: 2 · обновлено, итоговых правил 3 · служба не подтвердила применение · "
              "ошибка локального файла");
    // The server is gone: the local copy stays.
    server->script("effective", ScriptedRulesReply::of(ScriptedRulesReply::Fault::Drop));
    open.press(kCommonRulesRefreshAction);
    settle();
    EXPECT_EQ(open.at(kCommonRulesTextSlot).text(), "a.example\r\nc.example");
    EXPECT_TRUE(open.at(kCommonRulesStatusSlot).text().starts_with("Общих правил: 2 · версия: 2 · сервер недоступен: "))
        << open.at(kCommonRulesStatusSlot).text();
    open.press("close");
  };
  showCommonDomainRulesFromGUI(deps);
  // One apply for two refreshes: the failed one brought nothing new to apply. The false is the
  // flush argument, so a plain refresh leaves the DNS cache alone.
  EXPECT_EQ(window->applies, std::vector<bool>{false});
  EXPECT_EQ(window->editorRefreshes, 1);
  EXPECT_EQ(window->summaryRefreshes, 2);
}

// Follows an edit along its whole way: the password prompt, the login task, the editing, the save
// task and the stored list shown back. Each task waits for settle(), which lets the test see the
// status and the buttons in between.
TEST_F(DomainRulesDialogsTest, ALoginOpensEditingAndASaveSendsTheListAndReloadsItAsStored) {
  prompts.whileOpen = [&](OpenDialog& open) {
    // The edit action opens the prompt from inside the press, so this callback is entered a second
    // time for it and has to answer by title.
    if (open.title == kPasswordTitle) return typePassword(open, "admin-pass");
    open.press(kCommonRulesEditAction);
    EXPECT_EQ(open.at(kCommonRulesStatusSlot).text(), "Проверка доступа…");
    // Off while the login is under way, so that a second press does not start another one.
    EXPECT_FALSE(open.at(kCommonRulesEditSlot).enabled());
    settle();
    EXPECT_FALSE(open.at(kCommonRulesTextSlot).readOnly());
    EXPECT_EQ(open.at(kCommonRulesTextSlot).focused, 1) << "the keyboard is where editing is";
    EXPECT_TRUE(open.at(kCommonRulesSaveSlot).enabled());
    EXPECT_FALSE(open.at(kCommonRulesEditSlot).enabled());
    EXPECT_TRUE(open.at(kCommonRulesStatusSlot).text().ends_with(" · режим редактирования включён"));

    // The second rule lies under the first. It is still sent as typed, as the request body below
    // shows, and drops out only when the server's answer is stored.
    open.at(kCommonRulesTextSlot).setText("d.example\r\nx.d.example\r\n");
    open.press(kCommonRulesSaveAction);
    EXPECT_EQ(open.at(kCommonRulesStatusSlot).text(), "Сохранение общего списка…");
    settle();
    // The merge stored the server's answer, minimised.
    EXPECT_EQ(open.at(kCommonRulesTextSlot).text(), "d.example");
    // Version 3 follows the server's 2, and the two effective rules are d.example and
    // mine.example.
    EXPECT_EQ(open.at(kCommonRulesStatusSlot).text(),
              "Общих правил: 1 · версия: 3 · сохранено, версия 3, итоговых правил 2");
    open.press("close");
  };
  showCommonDomainRulesFromGUI(deps);
  EXPECT_EQ(taskKeys, (std::vector<std::string>{"domain-rules-admin|Вход в общий список",
                                                "domain-rules-admin-save|Сохранение общего списка"}));
  // The vector is compared whole: the save adds no line of its own, and the password appears in
  // none.
  EXPECT_EQ(log, (std::vector<std::string>{"Общий список: начата проверка административного доступа",
                                           "Общий список: административный доступ предоставлен"}));
  // The login applies nothing; the save applies once and, unlike a refresh, asks for a DNS cache
  // flush.
  EXPECT_EQ(window->applies, std::vector<bool>{true});
  EXPECT_EQ(window->editorRefreshes, 1);
  const auto saved = server->requestsFor("common");
  ASSERT_EQ(saved.size(), 1u);
  EXPECT_NE(saved[0].body.find(R"("items":["d.example","x.d.example"])"), std::string::npos) << saved[0].body;
  EXPECT_EQ(store->domainRulesStateSnapshot().CommonRules, std::vector<std::string>{"d.example"});
}

TEST_F(DomainRulesDialogsTest, ASaveWithABadLineIsRefusedNamingTheLineAndNothingIsSent) {
  prompts.whileOpen = [&](OpenDialog& open) {
    if (open.title == kPasswordTitle) return typePassword(open, "admin-pass");
    open.press(kCommonRulesEditAction);
    settle();
    open.at(kCommonRulesTextSlot).setText("good.example\r\n\r\na_b.example");
    open.press(kCommonRulesSaveAction);
    // There is no settle() before this check: the lines are validated within the press, and a
    // refusal starts no task.
    EXPECT_EQ(open.at(kCommonRulesTextSlot).text(), "good.example\r\n\r\na_b.example") << "the edit keeps its text";
    open.press("close");
  };
  showCommonDomainRulesFromGUI(deps);
  ASSERT_EQ(prompts.messageBoxes.size(), 1u);
  EXPECT_EQ(prompts.messageBoxes[0].title, "Общий список");
  EXPECT_EQ(prompts.messageBoxes[0].text, "строка 3 не похожа на доменное имя");
  EXPECT_EQ(prompts.messageBoxes[0].icon, MessageIcon::error);
  EXPECT_TRUE(server->requestsFor("common").empty());
  EXPECT_TRUE(tasks.empty());
}

// A save the server answers without the list it now holds is refused, and the edit keeps the
// administrator's text to send again; a rollback answered so is refused too and changes nothing.
TEST_F(DomainRulesDialogsTest, AnUnconfirmedSaveKeepsTheEditedTextAndAnUnconfirmedRollbackChangesNothing) {
  // Brings the local list to version 2 before the snapshot, so a change made by either refused
  // answer would show against it.
  ASSERT_TRUE(client->refreshDomainRulesOnline().Result.Online);
  const DomainRulesState before = store->domainRulesStateSnapshot();
  // The status is 200 and ok is true, but the list is absent, and that alone has to keep the save
  // from counting as done.
  server->script("common", ScriptedRulesReply::json(200, R"({"ok":true})"));
  // These are the items of version 2. The rollback asks for version 1, which holds a.example and
  // b.example, so the answer contradicts the request.
  server->script("common-rollback",
                 ScriptedRulesReply::json(200, R"({"ok":true,"common":{"items":["a.example","c.example"]}})"));
  // Copied out of the callback because the history dialog no longer exists when the text is
  // checked.
  std::string historyStatus;
  prompts.whileOpen = [&](OpenDialog& open) {
    if (open.title == kPasswordTitle) return typePassword(open, "admin-pass");
    if (open.title == kHistoryTitle) {
      settle();
      // The newest version comes first, so index 1 is version 1. A user's click both moves the
      // selection and reports it; the tests do the two as separate steps.
      open.at(kCommonHistoryListSlot).setSelectedIndex(1);
      open.press(kCommonHistorySelectAction);
      open.press(kCommonHistoryCompareAction);
      settle();
      // Answers the confirmation question with a yes; unless a test sets this, the answer is a no.
      prompts.yes = true;
      open.press(kCommonHistoryRollbackAction);
      settle();
      historyStatus = open.at(kCommonHistoryStatusSlot).text();
      EXPECT_TRUE(open.at(kCommonHistoryRollbackSlot).enabled()) << "another attempt";
      return open.press("close");
    }
    open.press(kCommonRulesEditAction);
    settle();
    open.at(kCommonRulesTextSlot).setText("d.example\r\ne.example");
    open.press(kCommonRulesSaveAction);
    settle();
    EXPECT_EQ(open.at(kCommonRulesTextSlot).text(), "d.example\r\ne.example");
    EXPECT_EQ(open.at(kCommonRulesStatusSlot).text(),
              "Общих правил: 2 · версия: 2 · не сохранено: сервер не подтвердил сохранение общего списка: в ответе "
              "нет общего списка");
    EXPECT_TRUE(open.at(kCommonRulesSaveSlot).enabled()) << "still editing";
    EXPECT_FALSE(open.at(kCommonRulesTextSlot).readOnly());
    open.press(kCommonRulesHistoryAction);
    EXPECT_EQ(open.at(kCommonRulesTextSlot).text(), "d.example\r\ne.example") << "no refresh from the rollback";
    open.press("close");
  };
  showCommonDomainRulesFromGUI(deps);
  EXPECT_EQ(historyStatus, "Откат не выполнен: сервер не подтвердил откат: в ответе не список версии 1");
  // The whole state is compared and not just the rules, so the version must be unmoved and the
  // login in between must leave no trace either.
  EXPECT_EQ(store->domainRulesStateSnapshot(), before);
  EXPECT_TRUE(window->applies.empty());
  EXPECT_EQ(window->editorRefreshes, 0);
}

TEST_F(DomainRulesDialogsTest, ARefusedLoginAllowsAnotherAttemptButABlockedOneDisablesEditingAndTheMainButton) {
  const struct {
    const char* name;
    bool blockOnServer;
    const char* note;
  } cases[] = {
      {"wrong password", false, "доступ не предоставлен: неверный административный пароль"},
      {"blocked", true, "доступ не предоставлен: административный доступ этой установки заблокирован"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Set in each round, so the server's block is exactly what the case says before the login is
    // tried.
    server->withModel([&](FakeRulesModel& m) { m.adminBlocked = c.blockOnServer; });
    log.clear();
    prompts.whileOpen = [&](OpenDialog& open) {
      // The password is wrong in both rounds, which leaves the server's block as the only
      // difference between them.
      if (open.title == kPasswordTitle) return typePassword(open, "wrong");
      open.press(kCommonRulesEditAction);
      settle();
      EXPECT_TRUE(open.at(kCommonRulesStatusSlot).text().ends_with(c.note)) << open.at(kCommonRulesStatusSlot).text();
      // A wrong password may be tried again, while a blocked installation loses the button.
      EXPECT_EQ(open.at(kCommonRulesEditSlot).enabled(), !c.blockOnServer);
      EXPECT_FALSE(open.at(kCommonRulesSaveSlot).enabled());
      EXPECT_TRUE(open.at(kCommonRulesTextSlot).readOnly());
      open.press("close");
    };
    showCommonDomainRulesFromGUI(deps);
    ASSERT_EQ(log.size(), 2u);
    // Status and log give the same reason after different openings, so the status opening is cut
    // off the note and the log's own is put in front of the rest.
    EXPECT_EQ(log[1], std::string("Общий список: административный доступ не предоставлен: ") +
                          (std::string(c.note).substr(std::string("доступ не предоставлен: ").size())));
    // An empty optional means the main window's button was not touched, false that it was
    // disabled. The field is not reset between rounds, so the blocked case has to come last.
    EXPECT_EQ(window->commonListButton, c.blockOnServer ? std::optional(false) : std::nullopt);
    EXPECT_EQ(client->currentDomainAdminToken(), "");
  }
  // Cancelling the prompt starts nothing.
  taskKeys.clear();
  prompts.whileOpen = [&](OpenDialog& open) {
    if (open.title == kPasswordTitle) return open.cancel();
    open.press(kCommonRulesEditAction);
    EXPECT_FALSE(open.at(kCommonRulesEditSlot).enabled()) << "still blocked";
    open.press("close");
  };
  showCommonDomainRulesFromGUI(deps);
  EXPECT_TRUE(taskKeys.empty());
}

TEST_F(DomainRulesDialogsTest, TheHistoryListsTheVersionsAndComparingTheCurrentOneKeepsRollbackDisabled) {
  withHistory([&](OpenDialog& h) {
    // Placeholders, seen because the first load has not run yet.
    EXPECT_EQ(h.at(kCommonHistoryDetailsSlot).text(), "История загружается…");
    EXPECT_EQ(h.at(kCommonHistoryStatusSlot).text(), "Загрузка истории с сервера…");
    ASSERT_EQ(tasks.size(), 1u) << "the first load is under way before the dialog shows";
    settle();
    const remoteCommonVersion two{
        .Version = "2", .CreatedAt = "2026-11-02T09:00:00Z", .ChangeType = "save", .ItemCount = 2};
    const remoteCommonVersion one{
        .Version = "1", .CreatedAt = "2026-11-01T09:00:00Z", .ChangeType = "seed", .ItemCount = 2};
    // The first argument is 2 for both rows: it is the current version that a row is worded
    // against, not the row's own number.
    EXPECT_EQ(h.at(kCommonHistoryListSlot).items(),
              (std::vector<std::string>{commonVersionDisplayText("2", two), commonVersionDisplayText("2", one)}));
    EXPECT_EQ(h.at(kCommonHistoryListSlot).selectedIndex(), 0);
    EXPECT_EQ(h.at(kCommonHistoryStatusSlot).text(), "Загружено версий: 2 · текущая версия: 2");
    // Loading the history fetches no rules. Until a comparison is asked for, the details hold only
    // the row's text and a hint.
    EXPECT_EQ(h.at(kCommonHistoryDetailsSlot).text(),
              commonVersionDisplayText("2", two) +
                  "\r\n\r\nНажмите «Сравнить», чтобы загрузить состав версии и отличия от текущего списка.");
    EXPECT_TRUE(h.at(kCommonHistoryCompareSlot).enabled());
    EXPECT_FALSE(h.at(kCommonHistoryRollbackSlot).enabled());

    // The current version: compared, and still no rollback.
    h.press(kCommonHistoryCompareAction);
    EXPECT_EQ(h.at(kCommonHistoryStatusSlot).text(), "Загрузка версии 2…");
    // Off while the version loads, so one comparison cannot be started on top of another.
    EXPECT_FALSE(h.at(kCommonHistoryCompareSlot).enabled());
    settle();
    EXPECT_EQ(h.at(kCommonHistoryStatusSlot).text(), "Версия 2 загружена · это текущая версия");
    EXPECT_TRUE(h.at(kCommonHistoryCompareSlot).enabled());
    // A rollback to the current version would change nothing, so even a successful comparison
    // leaves the button off.
    EXPECT_FALSE(h.at(kCommonHistoryRollbackSlot).enabled());
    EXPECT_TRUE(h.at(kCommonHistoryDetailsSlot).text().starts_with("Версия: 2 (текущая)\r\n"));

    // An older one, without a login.
    h.at(kCommonHistoryListSlot).setSelectedIndex(1);
    h.press(kCommonHistorySelectAction);
    h.press(kCommonHistoryCompareAction);
    settle();
    // Nobody has logged in during this test: an older version can be read and compared, but the
    // status asks for the login and the rollback stays closed.
    EXPECT_EQ(h.at(kCommonHistoryStatusSlot).text(),
              "Версия 1 загружена · для отката сначала войдите в режим редактирования");
    EXPECT_FALSE(h.at(kCommonHistoryRollbackSlot).enabled());
    h.press("close");
  });
  showCommonDomainRulesFromGUI(deps);
  // The first load and the comparisons run under the same key, whichever version they are about.
  for (const std::string& key : taskKeys) EXPECT_TRUE(key.starts_with("domain-rules-history|")) << key;
  // One request for each comparison; the list of versions comes from a different operation.
  EXPECT_EQ(server->requestsFor("common-version").size(), 2u);
}

// A version of many rules is compared with the local list and laid out by the task: the job it
// posts to the GUI thread only shows the outcome.
TEST_F(DomainRulesDialogsTest, ComparingAVersionOfManyRulesRunsOffTheGUIThread) {
  std::vector<std::string> many;
  // No name lies under another one, so minimising the list cannot drop any and the count stays at
  // 20000.
  for (int i = 0; i < 20000; ++i) many.push_back(sformat("r%d.example", i));
  server->withModel([&](FakeRulesModel& m) { m.versions.push_back({"3", "2026-11-03T09:00:00Z", "save", "", many}); });
  withHistory([&](OpenDialog& h) {
    settle();
    // No selection is needed first: the load has already selected the top row, which is the newest
    // version, 3.
    h.press(kCommonHistoryCompareAction);
    settle();
    EXPECT_EQ(h.at(kCommonHistoryStatusSlot).text(), "Версия 3 загружена · это текущая версия");
    const std::string details = h.at(kCommonHistoryDetailsSlot).text();
    EXPECT_NE(details.find("Правил: 20000\r\nПри откате к этой версии: добавить 0 · удалить 0 · без изменений 20000"),
              std::string::npos)
        << details.substr(0, 300);
    EXPECT_NE(details.find("\r\n    r19999.example\r\n"), std::string::npos);
    h.press("close");
  });
  showCommonDomainRulesFromGUI(deps);
  // Zero means the posted job did not read the local rules. Comparing 20000 of them there would
  // hold up the window.
  EXPECT_EQ(snapshotsOnUI, 0);
}

TEST_F(DomainRulesDialogsTest, RollbackRefusalsComeInOrderAndAConfirmedRollbackMakesANewVersion) {
  ASSERT_TRUE(client->refreshDomainRulesOnline().Result.Online);  // the local list is version 2
  // The login goes through the client and not the dialog, so the token is in place when the
  // history opens and only the choice of version decides about the rollback.
  ASSERT_EQ(client->loginCommonRulesAdmin("admin-pass").Err, std::nullopt);
  withHistory([&](OpenDialog& h) {
    settle();
    // Clears the boxes first, so the count of one belongs to this press alone. The press reaches
    // the handler even while the button is disabled, so it is the handler's own checks that are
    // tried here.
    const auto refusedWith = [&](const std::string& text) {
      prompts.messageBoxes.clear();
      h.press(kCommonHistoryRollbackAction);
      ASSERT_EQ(prompts.messageBoxes.size(), 1u);
      EXPECT_EQ(prompts.messageBoxes[0].title, kHistoryTitle);
      EXPECT_EQ(prompts.messageBoxes[0].text, text);
      EXPECT_EQ(prompts.messageBoxes[0].icon, MessageIcon::information);
    };
    // The load has selected a row but nothing has been compared yet, and that reason comes before
    // the others.
    refusedWith("Сначала выберите версию и нажмите «Сравнить».");
    h.press(kCommonHistoryCompareAction);
    settle();
    // With version 2 compared the first reason is gone, and the next one applies: it is the
    // current version.
    refusedWith("Выбранная версия уже является текущей.");
    h.at(kCommonHistoryListSlot).setSelectedIndex(1);
    h.press(kCommonHistorySelectAction);
    h.press(kCommonHistoryCompareAction);
    settle();
    ASSERT_TRUE(h.at(kCommonHistoryRollbackSlot).enabled()) << "logged in, an older version";
    // A new selection forgets the comparison.
    h.at(kCommonHistoryListSlot).setSelectedIndex(0);
    h.press(kCommonHistorySelectAction);
    EXPECT_FALSE(h.at(kCommonHistoryRollbackSlot).enabled());
    refusedWith("Сначала выберите версию и нажмите «Сравнить».");

    h.at(kCommonHistoryListSlot).setSelectedIndex(1);
    h.press(kCommonHistorySelectAction);
    h.press(kCommonHistoryCompareAction);
    settle();
    // No: nothing is asked of the server.
    prompts.messageBoxes.clear();
    h.press(kCommonHistoryRollbackAction);
    ASSERT_EQ(prompts.messageBoxes.size(), 1u);
    EXPECT_EQ(prompts.messageBoxes[0].title, "Подтверждение отката");
    // The local list has a.example and c.example, version 1 has a.example and b.example: one rule
    // to add and one to remove.
    EXPECT_EQ(prompts.messageBoxes[0].text,
              "Восстановить общий список из версии 1?\r\n\r\nБудет добавлено: 1\r\nБудет удалено: 1\r\n\r\nТекущее "
              "состояние не удаляется: сервер создаст новую версию отката.\r\nНесохранённый текст в окне общего "
              "списка будет заменён.");
    EXPECT_EQ(prompts.messageBoxes[0].icon, MessageIcon::warning);
    EXPECT_TRUE(tasks.empty());
    // The local list changed since the comparison: the question counts against the list as it is.
    const auto setLocal = [&](std::vector<std::string> rules) {
      ASSERT_TRUE(store->update(
          [&](DomainRulesState& st) -> Status {
            st.CommonRules = rules;
            return {};
          },
          true));
    };
    setLocal({"a.example"});
    prompts.messageBoxes.clear();
    h.press(kCommonHistoryRollbackAction);
    ASSERT_EQ(prompts.messageBoxes.size(), 1u);
    // Against a.example alone, version 1 still adds b.example but finds nothing to remove. Counts
    // kept from the comparison would have said one removed.
    EXPECT_TRUE(prompts.messageBoxes[0].text.starts_with(
        "Восстановить общий список из версии 1?\r\n\r\nБудет добавлено: 1\r\nБудет удалено: 0\r\n"))
        << prompts.messageBoxes[0].text;
    setLocal({"a.example", "c.example"});

    prompts.yes = true;
    h.press(kCommonHistoryRollbackAction);
    EXPECT_EQ(h.at(kCommonHistoryStatusSlot).text(), "Создание новой версии из версии 1…");
    EXPECT_FALSE(h.at(kCommonHistoryRollbackSlot).enabled());
    // Only the rollback: the reload it starts runs after the test has looked.
    ASSERT_EQ(tasks.size(), 1u);
    // Run by hand because settle() would go on to the reload, which replaces the details with the
    // hint. Calling the function in place is fine: adding to the end of a deque leaves references
    // to its elements valid.
    tasks.front()();
    tasks.pop_front();
    while (!ui.empty()) {
      ui.front()();
      ui.pop_front();
    }
    EXPECT_EQ(h.at(kCommonHistoryDetailsSlot).text(), "Откат выполнен: версия 3 создана из версии 1");
    settle();
    // A rollback adds a version and deletes none, so there are three rows now and the new one is
    // current.
    EXPECT_EQ(h.at(kCommonHistoryStatusSlot).text(), "Загружено версий: 3 · текущая версия: 3");
    h.press("close");
  });
  showCommonDomainRulesFromGUI(deps);
  // The rollback's text came here through the refresh function the common-list dialog passed to
  // the history, with the new count and version in front of it.
  EXPECT_EQ(parentStatus, "Общих правил: 2 · версия: 3 · Откат выполнен: версия 3 создана из версии 1");
  EXPECT_EQ(store->domainRulesStateSnapshot().CommonRules, (std::vector<std::string>{"a.example", "b.example"}));
  EXPECT_EQ(window->applies, std::vector<bool>{true});
  // The refusals and the two questions answered with a no sent nothing; only the confirmed press
  // did.
  EXPECT_EQ(server->requestsFor("common-rollback").size(), 1u);
}

// A server's version and history texts of hundreds of kilobytes reach the dialogs cut to what a
// line shows.
TEST_F(DomainRulesDialogsTest, HugeServerTextsReachTheDialogsCutToALine) {
  // The limit counts characters while size() counts bytes. A UTF-8 character takes at most four,
  // and the bound leaves room for one character beyond the limit.
  const std::size_t lineBytes = 4 * (kShownLineChars + 1);
  const std::string hugeVersion(500000, '9');
  const std::string hugeText(300000, 't');
  // The refresh stores this version locally, so the huge text reaches the dialogs from the local
  // state as well as from the history answer.
  server->script("effective",
                 ScriptedRulesReply::json(
                     200, R"({"ok":true,"common":{"items":["a.example"],"version":")" + hugeVersion + R"("}})"));
  ASSERT_FALSE(client->refreshDomainRulesOnline().Err);
  server->script("common-history", ScriptedRulesReply::json(200, R"({"ok":true,"current_version":")" + hugeVersion +
                                                                     R"(","history":[{"version":")" + hugeVersion +
                                                                     R"(","change_type":")" + hugeText +
                                                                     R"(","app_version":")" + hugeText + R"("}]})"));
  std::vector<std::string> rows;
  std::string details, status;
  withHistory([&](OpenDialog& h) {
    settle();
    rows = h.at(kCommonHistoryListSlot).items();
    details = h.at(kCommonHistoryDetailsSlot).text();
    status = h.at(kCommonHistoryStatusSlot).text();
    h.press("close");
  });
  showCommonDomainRulesFromGUI(deps);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_TRUE(rows[0].starts_with("Версия 999")) << rows[0].substr(0, 100);
  EXPECT_LE(rows[0].size(), lineBytes);
  EXPECT_TRUE(status.starts_with("Загружено версий: 1 · текущая версия: 999"));
  EXPECT_LE(status.size(), lineBytes);
  // The details run over several lines, so they are held to four lines' worth of bytes and not to
  // one.
  EXPECT_LE(details.size(), 4 * lineBytes);
  // This status takes its version from the stored state, another way than the history's rows, and
  // has to be cut as well.
  EXPECT_TRUE(parentStatus.starts_with("Общих правил: 1 · версия: 999")) << parentStatus.substr(0, 100);
  EXPECT_LE(parentStatus.size(), lineBytes);
}

TEST_F(DomainRulesDialogsTest, AnEmptyOrUnreachableHistoryLeavesBothButtonsDisabled) {
  const struct {
    const char* name;
    ScriptedRulesReply reply;
    const char* status;
    const char* details;
  } cases[] = {
      {"empty", ScriptedRulesReply::json(200, R"({"ok":true,"current_version":"","history":[]})"), "История пока пуста",
       "Сервер не вернул сохранённых версий."},
      {"refused", ScriptedRulesReply::json(503, R"({"ok":false})"),
       "История недоступна: внутренняя ошибка сервера списков",
       "Не удалось загрузить историю общего списка:\r\nвнутренняя ошибка сервера списков"},
  };
  // An answer without versions and a failed request both leave the list without rows, but each has
  // its own wording: an empty history is not shown as an error.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server->script("common-history", c.reply);
    withHistory([&](OpenDialog& h) {
      settle();
      EXPECT_EQ(h.at(kCommonHistoryStatusSlot).text(), c.status);
      EXPECT_EQ(h.at(kCommonHistoryDetailsSlot).text(), c.details);
      // With no version in the list there is nothing to compare or to roll back to.
      EXPECT_FALSE(h.at(kCommonHistoryCompareSlot).enabled());
      EXPECT_FALSE(h.at(kCommonHistoryRollbackSlot).enabled());
      h.press("close");
    });
    showCommonDomainRulesFromGUI(deps);
  }
}

// A dialog closed while its task runs: the task finishes (and applies), and its late results
// reach no widget of the dialog, which no longer exists. Under the address sanitizer a touch
// would be a use after free.
TEST_F(DomainRulesDialogsTest, ADialogClosedDuringItsTaskIsLeftAloneByTheLateResults) {
  // Each start leaves exactly one task queued. The order matters: the second case blocks the
  // administrator on the server, and the third lifts that block before it logs in.
  const struct {
    const char* name;
    std::function<void(OpenDialog&)> start;
  } cases[] = {
      {"refresh", [](OpenDialog& open) { open.press(kCommonRulesRefreshAction); }},
      {"login of a blocked administrator",
       [this](OpenDialog& open) {
         server->withModel([](FakeRulesModel& m) { m.adminBlocked = true; });
         open.press(kCommonRulesEditAction);
       }},
      {"save",
       [this](OpenDialog& open) {
         server->withModel([](FakeRulesModel& m) { m.adminBlocked = false; });
         // Logging in through the client keeps the login out of the task queue, so the save is the
         // only task waiting when the dialog closes.
         ASSERT_EQ(client->loginCommonRulesAdmin("admin-pass").Err, std::nullopt);
         open.at(kCommonRulesTextSlot).setText("z.example");
         open.press(kCommonRulesSaveAction);
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    window->applies.clear();
    window->editorRefreshes = 0;
    prompts.whileOpen = [&](OpenDialog& open) {
      if (open.title == kPasswordTitle) return typePassword(open, "admin-pass");
      c.start(open);
      // The task must still be waiting when the dialog closes, or its results would not be late.
      ASSERT_EQ(tasks.size(), 1u);
      open.press("close");
    };
    showCommonDomainRulesFromGUI(deps);
    // Taken after the dialog has closed, so refreshes made while it was open are not counted
    // against the late results.
    const int summaries = window->summaryRefreshes;
    settle();
    EXPECT_EQ(window->summaryRefreshes, summaries) << "the refresh function found the dialog gone";
    // A refresh and a save still update the main window and apply without their dialog. A refused
    // login has nothing to apply and only disables the main window's button.
    if (std::string(c.name) != "login of a blocked administrator") {
      EXPECT_EQ(window->editorRefreshes, 1) << "the main window's editors still follow";
      EXPECT_EQ(window->applies.size(), 1u);
    } else {
      EXPECT_EQ(window->commonListButton, std::optional(false));
    }
  }
  // The save ran last, and its text is in the store although its dialog was gone before the
  // request was sent.
  EXPECT_EQ(store->domainRulesStateSnapshot().CommonRules, std::vector<std::string>{"z.example"});

  // The history dialog closed during its first load, and during a rollback.
  prompts.whileOpen = [&](OpenDialog& open) {
    // The history closes with its first load still queued. The load then runs while the
    // common-list dialog behind it is open, so only the inner dialog is missing.
    if (open.title == kHistoryTitle) return open.press("close");
    open.press(kCommonRulesHistoryAction);
    ASSERT_EQ(tasks.size(), 1u);
    settle();
    open.press("close");
  };
  showCommonDomainRulesFromGUI(deps);
  withHistory([&](OpenDialog& h) {
    settle();
    h.at(kCommonHistoryListSlot).setSelectedIndex(1);
    h.press(kCommonHistorySelectAction);
    h.press(kCommonHistoryCompareAction);
    settle();
    prompts.yes = true;
    // The client still holds the token from the save case's login, which is what lets this
    // rollback start.
    h.press(kCommonHistoryRollbackAction);
    ASSERT_EQ(tasks.size(), 1u);
    h.press("close");
  });
  // Drops the applies left by the cases above. withHistory has only stored the script so far; the
  // dialogs open in the next call.
  window->applies.clear();
  showCommonDomainRulesFromGUI(deps);
  // Both dialogs are gone by now, and the queued rollback runs from request to apply without
  // either of them.
  settle();
  EXPECT_EQ(window->applies, std::vector<bool>{true}) << "the rollback still applies";
  EXPECT_EQ(server->requestsFor("common-rollback").size(), 1u);
}

}  // namespace
}  // namespace vk
