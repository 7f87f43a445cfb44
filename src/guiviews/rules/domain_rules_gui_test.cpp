// The window's domain-rule flows over slot handles without a window, a scripted service, the
// fake rules server and a real rules state file in a temporary machine: the editors kept in
// step (also when the toolkit reports the program's own writes), the summary and status lines,
// the save through the service or locally, a draft with a bad line refused, the start-up
// synchronisation, and the import and export buttons.
#include "guiviews/rules/domain_rules_gui.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <mutex>

#include "base/format.h"
#include "core/config_json.h"
#include "domainrules/rule_files.h"
#include "guiviews/framework/server_text.h"
#include "support/fake_rules_machine_ports.h"
#include "support/fake_rules_server.h"
#include "support/fake_ui_slots.h"
#include "support/fake_window_ports.h"
#include "support/scripted_dialogs.h"
#include "support/scripted_http_client.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

using testing::FakeRulesModel;
using testing::FakeSlot;
using testing::ScriptedHTTPClient;

// A multi-line editor as a toolkit without the quiet sets would be: every text set, the
// program's own too, runs the change handler while the set runs.
class EchoingEditor final : public UISlot {
 public:
  UIKind kind() const override { return UIKind::textEditor; }
  // The text is stored before the handler runs, so a handler that reads text() sees the new value.
  // The handler may write to other editors from inside this call, which is the nesting the flows
  // must withstand.
  void setText(const std::string& t) override {
    ++writes;
    text_ = t;
    if (onChange) onChange();
  }
  std::string text() const override { return text_; }
  // What a keystroke does: the text changes and the handler runs.
  void type(const std::string& t) {
    // Leaves writes alone, so that counter holds only the program's own sets and a test can tell a
    // copy from a keystroke.
    text_ = t;
    if (onChange) onChange();
  }
  void setToolTip(const std::string&) override {}
  std::string toolTip() const override { return {}; }
  void setEnabled(bool) override {}
  bool enabled() const override { return true; }
  void setChecked(bool) override {}
  bool checked() const override { return false; }
  void setItems(const std::vector<std::string>&) override {}
  std::vector<std::string> items() const override { return {}; }
  int selectedIndex() const override { return -1; }
  void setSelectedIndex(int) override {}
  void setTextColor(RGB) override {}
  void setLampLevel(int) override {}
  int lampLevel() const override { return 0; }
  void setVisible(bool) override {}
  bool visible() const override { return true; }

  std::function<void()> onChange;
  int writes = 0;

 private:
  std::string text_;
};

// The service's success answer to a configuration post. appliedReply(12, 5) carries
// config_revision 12 and domain_rules 5, which the save test finds again in the status line as
// "правил 5, ревизия 12".
ScriptedHTTPClient::Answer appliedReply(std::uint64_t revision, std::int64_t rules) {
  return ScriptedHTTPClient::reply(200,
                                   sformat(R"({"ok":true,"message":"config saved","dns_proxy":{"config_revision":%d,)"
                                           R"("config_applied_at":"2026-12-17T08:00:00Z","domain_rules":%d}})",
                                           revision, rules));
}

// Runs the flows on one thread. Starting a task only queues its body in held, so a test can look
// at the state between the button press and the background work, then let the work happen with
// runTasks().
class DomainRulesGUITest : public ::testing::Test {
 protected:
  DomainRulesGUITest()
      : tasks(GUITaskHooks{.log = [](const std::string&) {},
                           .startThread = [this](std::function<void()> body) { held.push_back(std::move(body)); }}) {}

  void SetUp() override {
    // Gives the server a known common list, so that a test can tell a synchronised list (v-7, two
    // rules) from the built-in one the state starts with.
    server.withModel([](FakeRulesModel& m) {
      m.versions.push_back({"v-7", "2026-12-01T09:00:00Z", "seed", "", {"common.example", "shared.example"}});
    });
  }

  // Builds the store, the GUI configuration and the flows, in that order, since the client refers
  // to the store and the flows take both. It may be called again within a test: the store, client
  // and flows are new, while the slots, prompts, HTTP script and state file path carry over.
  DomainRulesGUI& make(std::vector<std::string> personal = {"mine.example"}, bool reachableServer = true) {
    DomainRulesStoreOptions o;
    o.path = folders.dir.file("user/domain_rules_state.json");
    o.log = [](const std::string&) {};
    store = std::make_shared<DomainRulesStore>(std::move(o));
    VeskConfig config = defaultConfig();
    config.Gateway = "127.0.0.9";
    config.DomainSuffixes = std::move(personal);
    window.gui = store->initializeDomainRules(config);

    DomainRulesGUIDeps d;
    d.tasks = &tasks;
    d.dispatch = &dispatch;
    d.prompts = &prompts;
    d.guiReady = &guiReady;
    for (std::size_t i = 0; i < 3; ++i) {
      // The handler looks up rules when it runs, not now: the object does not exist yet on the
      // first call, and after a second make() the editors must reach the newer one.
      editors[i].onChange = [this, i] { rules->domainRulesEditorChanged(&editors[i]); };
      d.editors[i] = &editors[i];
      d.summaryLabels[i] = &summaries[i];
    }
    d.simpleStatusLabels = {&simpleStatus[0], &simpleStatus[1]};
    d.dnsSettingsStatusLabel = &pageStatus;
    d.commonListButton = &commonButton;
    d.store = store;
    // Without a reachable server the client is pointed at port 1 of the loopback address, where
    // the fixture serves nothing, so online steps fail without leaving the machine.
    d.client = std::make_shared<DomainRulesClient>(
        *store, DomainRulesClientOptions{{reachableServer ? server.apiURL() : "https://127.0.0.1:1/x", server.caFile()},
                                         std::chrono::seconds(5),
                                         nullptr});
    d.config = &window;
    d.status = &window;
    d.http = http;
    d.baseURL = http->baseURL();
    d.machine = machine;
    d.log = [this](const std::string& line) {
      std::lock_guard lock(logMu);
      logged.push_back(line);
    };
    // The flows must be owned by a shared_ptr, because their tasks and posted updates keep them
    // alive through shared_from_this().
    rules = DomainRulesGUI::create(std::move(d));
    return *rules;
  }

  // Each body leaves the queue before it runs, so a task that starts another one appends safely
  // and the new body runs in the same call.
  void runTasks() {
    while (!held.empty()) {
      auto body = std::move(held.front());
      held.pop_front();
      body();
    }
  }
  int posts(const std::string& request) const { return http->count(request); }
  // Matches the whole line, not a part of it; a line whose ending varies has to be searched for by
  // hand under logMu.
  bool loggedLine(const std::string& line) {
    std::lock_guard lock(logMu);
    return std::find(logged.begin(), logged.end(), line) != logged.end();
  }
  // The raw bytes of the state file, for proving that a refused action wrote nothing.
  std::string stateFile() const { return testing::readFile(store->path()); }

  testing::ScopedAppFolders folders;
  testing::FakeRulesServer server;
  std::shared_ptr<ScriptedHTTPClient> http = std::make_shared<ScriptedHTTPClient>();
  std::deque<std::function<void()>> held;
  GUITasks tasks;
  GUIDispatch dispatch;
  testing::ScriptedDialogs prompts;
  std::atomic<bool> guiReady{true};
  std::array<EchoingEditor, 3> editors;
  std::array<FakeSlot, 3> summaries;
  std::array<FakeSlot, 2> simpleStatus;
  FakeSlot pageStatus;
  FakeSlot commonButton{UIKind::button};
  std::shared_ptr<DomainRulesStore> store;
  // The GUI's configuration with its stores, and the status refreshes asked for.
  testing::FakeWindowPorts window;
  // The rule files and the DNS cache flushes.
  std::shared_ptr<testing::FakeDomainRulesMachine> machine = std::make_shared<testing::FakeDomainRulesMachine>();
  std::mutex logMu;
  std::vector<std::string> logged;
  // Declared last and so released first, before the tasks, dispatch, prompts and slots it holds
  // raw pointers to.
  std::shared_ptr<DomainRulesGUI> rules;
};

TEST_F(DomainRulesGUITest, AKeystrokeCopiesToTheOtherEditorsOnceMarksDirtyAndCountsTheDraft) {
  make();
  // Three lines are typed but "bad line" is no domain name, so the draft counts as 2 personal
  // rules below.
  editors[1].type("a.example\r\nb.example\r\nbad line\r\n");
  EXPECT_EQ(editors[0].text(), editors[1].text());
  EXPECT_EQ(editors[2].text(), editors[1].text());
  // Each copy reported itself as a change; the guard kept it from being copied back or counted.
  EXPECT_EQ(editors[0].writes, 1);
  EXPECT_EQ(editors[1].writes, 0);
  EXPECT_EQ(editors[2].writes, 1);
  // One keystroke gives one recount, although the handler ran three times: once for the typing and
  // once for each copy.
  EXPECT_EQ(summaries[0].textWrites, 1);
  EXPECT_TRUE(rules->domainRulesDirty());
  EXPECT_EQ(pageStatus.text(), "Доменные правила изменены — нажмите «Сохранить правила»");
  EXPECT_EQ(simpleStatus[0].text(), "Есть несохранённые изменения");
  EXPECT_EQ(simpleStatus[1].text(), "Есть несохранённые изменения");
  // The seed of the state is the built-in list; the server has not been asked yet.
  const DomainRulesState state = store->domainRulesStateSnapshot();
  // The number of common rules is read from the state, so the test does not depend on the length
  // of the built-in list.
  EXPECT_TRUE(summaries[0].text().starts_with(sformat("Личных: 2 · общих: %d · итоговых: ", state.CommonRules.size())))
      << summaries[0].text();
  EXPECT_EQ(summaries[1].text(), summaries[2].text());
  EXPECT_TRUE(summaries[1].text().starts_with("Ваших правил: 2 · общих: ")) << summaries[1].text();
  EXPECT_EQ(summaries[0].toolTip(), summaries[0].text());

  // Clearing the editor counts no personal rule, not the stored list.
  editors[0].type("");
  EXPECT_TRUE(summaries[1].text().starts_with("Ваших правил: 0 · ")) << summaries[1].text();
  // Nothing was stored.
  EXPECT_EQ(store->personalDomainRules(), std::vector<std::string>{"mine.example"});
}

// Typed back to the saved list, the rules are saved again: the marks of unsaved edits go, and
// the lines show what they showed before the first change.
TEST_F(DomainRulesGUITest, TextTypedBackToTheSavedListIsNoLongerUnsaved) {
  make();
  const std::string saved = "mine.example";
  ASSERT_EQ(store->personalDomainRules(), std::vector<std::string>{saved});
  pageStatus.setText("Настройки загружены");
  simpleStatus[0].setText("Готово");
  simpleStatus[1].setText("Готово");
  editors[1].type(saved + "\r\nx.example");
  EXPECT_TRUE(rules->domainRulesDirty());
  // A second change while already unsaved. The status lines remembered for the way back must be
  // those from before the first change; taking them again here would later bring back the
  // "unsaved" text instead of "Готово".
  editors[1].type(saved + "\r\nx.exampl");
  editors[1].type(saved);
  EXPECT_FALSE(rules->domainRulesDirty());
  EXPECT_EQ(pageStatus.text(), "Настройки загружены");
  EXPECT_EQ(simpleStatus[0].text(), "Готово");
  EXPECT_EQ(simpleStatus[1].text(), "Готово");
  // Going back to the saved text is still an edit and is copied to the other editors like the
  // rest.
  EXPECT_EQ(editors[0].text(), saved);
  // Changed again, it is unsaved again.
  editors[2].type(saved + "\r\ny.example");
  EXPECT_TRUE(rules->domainRulesDirty());
  EXPECT_EQ(simpleStatus[0].text(), "Есть несохранённые изменения");
}

TEST_F(DomainRulesGUITest, ProgrammaticWritesAndEditsBeforeTheWindowIsReadyCountAsNoEdit) {
  make();
  guiReady = false;
  editors[0].type("early.example");
  // Before the window is ready the handler does not even copy the text, so the editors may differ
  // until the next refresh.
  EXPECT_EQ(editors[1].writes, 0);
  EXPECT_FALSE(rules->domainRulesDirty());
  EXPECT_EQ(pageStatus.textWrites + simpleStatus[0].textWrites + summaries[0].textWrites, 0);

  guiReady = true;
  // With nothing marked unsaved, the refresh replaces "early.example" by the stored list. The
  // window counts as ready now, so the echoes of these writes reach the handler in full and only
  // its guard keeps them from counting as edits.
  rules->refreshDomainRuleEditorsFromState();
  for (const EchoingEditor& e : editors) EXPECT_EQ(e.text(), "mine.example");
  EXPECT_FALSE(rules->domainRulesDirty());
  EXPECT_EQ(pageStatus.textWrites, 0);
  EXPECT_EQ(simpleStatus[0].textWrites, 0);
  EXPECT_TRUE(summaries[1].text().starts_with("Ваших правил: 1 · ")) << summaries[1].text();

  // The list is put in order on its way into the editors: "B.example" is lowercased, the entry
  // that is no rule is dropped and the rest is sorted.
  rules->syncDomainRuleEditors({"B.example", "a.example", "not a rule"});
  EXPECT_EQ(editors[2].text(), "a.example\r\nb.example");
  EXPECT_FALSE(rules->domainRulesDirty());
}

TEST_F(DomainRulesGUITest, WhileDirtyARefreshKeepsTheTextAndTheStatusCarriesTheNote) {
  make();
  rules->setDomainRulesOperationStatus("Готово");
  EXPECT_EQ(pageStatus.text(), "Готово");
  editors[0].type("draft.example\r\nsecond.example");
  // Unsaved edits win over the state: the refresh leaves the draft in place, and the summary
  // counts its 2 rules instead of the 1 stored.
  rules->refreshDomainRuleEditorsFromState();
  EXPECT_EQ(editors[2].text(), "draft.example\r\nsecond.example");
  EXPECT_TRUE(summaries[1].text().starts_with("Ваших правил: 2 · ")) << summaries[1].text();
  // The same call as before the edit; only the unsaved draft makes it add the note, on all three
  // status lines.
  rules->setDomainRulesOperationStatus("Готово");
  EXPECT_EQ(pageStatus.text(), "Готово · В редакторе есть новые несохранённые изменения");
  EXPECT_EQ(simpleStatus[0].text(), pageStatus.text());
  EXPECT_EQ(simpleStatus[1].text(), pageStatus.text());
}

TEST_F(DomainRulesGUITest, TheAdministratorBlockDisablesTheCommonListButton) {
  make();
  // Blocked comes first, so the second round proves that the summary refresh also enables the
  // button again.
  for (const bool blocked : {true, false}) {
    ASSERT_TRUE(store->update(
        [blocked](DomainRulesState& s) -> Status {
          s.CommonAdminBlocked = blocked;
          return {};
        },
        true));
    rules->refreshDomainRulesSummary();
    EXPECT_EQ(commonButton.enabled(), !blocked);
  }
}

TEST_F(DomainRulesGUITest, ASaveAppliesThroughTheServiceUploadsAndFlushes) {
  make();
  http->script("POST /config", {appliedReply(12, 5)});
  // A pasted address is cut down to its host and lowercased, giving "new.example"; the saved list
  // is sorted, so "mine.example" comes first.
  editors[0].type("https://New.example/path\r\nmine.example\r\n");
  rules->saveDomainRulesFromGUI(&editors[0]);
  EXPECT_FALSE(rules->domainRulesDirty());
  EXPECT_EQ(store->personalDomainRules(), (std::vector<std::string>{"mine.example", "new.example"}));
  for (const EchoingEditor& e : editors) EXPECT_EQ(e.text(), "mine.example\r\nnew.example");
  EXPECT_EQ(window.gui.PersonalDomainSuffixes, (std::vector<std::string>{"mine.example", "new.example"}));
  // This interim text can be seen only because the task is still held. The personal list is
  // already stored and the editors rewritten by now; the service, the flush and the upload wait
  // for runTasks().
  EXPECT_TRUE(pageStatus.text().starts_with("Сохранение: личных 2, общих ")) << pageStatus.text();
  EXPECT_TRUE(pageStatus.text().ends_with("; очистка кэша DNS…"));

  runTasks();
  EXPECT_EQ(posts("POST /config"), 2);
  EXPECT_TRUE(window.saved.empty()) << "the service stores what it applies";
  // The flush is told that the service took the configuration; in the test with the service down
  // it gets false.
  EXPECT_EQ(machine->flushes, std::vector<bool>{true});
  EXPECT_EQ(pageStatus.text(),
            "Сохранено и применено: правил 5, ревизия 12; кэш DNS Windows очищен; онлайн-синхронизация выполнена");
  EXPECT_EQ(simpleStatus[1].text(), pageStatus.text());
  // The upload reached the server and took the common list it answered with.
  const DomainRulesState state = store->domainRulesStateSnapshot();
  EXPECT_FALSE(state.PersonalSyncPending);
  EXPECT_EQ(state.CommonVersion, "v-7");
  server.withModel([](FakeRulesModel& m) {
    ASSERT_EQ(m.installations.size(), 1u);
    EXPECT_EQ(m.installations.begin()->second.personal, (std::vector<std::string>{"mine.example", "new.example"}));
  });
  EXPECT_EQ(window.gui.CommonDomainSuffixes, (std::vector<std::string>{"common.example", "shared.example"}));
  // effective=5 is the figure from the service's reply, not a sum made here: 2 personal and 2
  // common rules would give 4.
  EXPECT_TRUE(
      loggedLine(sformat("Доменные правила применены: revision=12 personal=2 common=2 effective=5 "
                         "local_revision=%d sync_pending=false",
                         state.PersonalRevision)));
  EXPECT_TRUE(loggedLine("Очистка кэша DNS Windows подтверждена."));
  EXPECT_EQ(window.refreshes, std::vector<bool>{true});
}

TEST_F(DomainRulesGUITest, WithTheServiceAndServerDownTheSaveIsLocalAndSaysSo) {
  // No answer is scripted for the service either, so both ways out fail and only the local stores
  // are left.
  make({"mine.example"}, false);
  editors[2].type("mine.example\r\nlocal.example");
  rules->saveDomainRulesFromGUI(&editors[2]);
  runTasks();
  // Asserted, not expected, because back() on an empty list would be undefined behaviour.
  ASSERT_EQ(window.saved.size(), 2u);
  EXPECT_EQ(window.saved.back().PersonalDomainSuffixes, (std::vector<std::string>{"local.example", "mine.example"}));
  // The cache is flushed even though the service applied nothing; the false only reports that.
  EXPECT_EQ(machine->flushes, std::vector<bool>{false});
  EXPECT_TRUE(pageStatus.text().starts_with("Правила сохранены локально, но не применены службой: "))
      << pageStatus.text();
  EXPECT_TRUE(pageStatus.text().ends_with(
      "; кэш DNS Windows очищен; онлайн-синхронизация не завершена, локальные изменения сохранены для повторной "
      "отправки"))
      << pageStatus.text();
  // The pending mark is what keeps the personal list due for a later upload.
  EXPECT_TRUE(store->domainRulesStateSnapshot().PersonalSyncPending);

  // Now the shared configuration file fails as well. The personal list still survives in the rules
  // state, and the status has to name this worse case with a different text.
  window.saveResult = fail("access denied");
  editors[0].type("other.example");
  rules->saveDomainRulesFromGUI(&editors[0]);
  runTasks();
  EXPECT_TRUE(pageStatus.text().starts_with(
      "Личный список сохранён; служба и общий файл настроек недоступны, правила пока не применены; "))
      << pageStatus.text();
}

// The service read the configuration and refused it: the rules stay in their own state, and the
// configuration file gets nothing the service refused.
TEST_F(DomainRulesGUITest, ASaveTheServiceRefusesWritesNoConfiguration) {
  make();
  const std::string refusal = "DNS совпадений «198.51.100.77» не подходит";
  const auto refused = ScriptedHTTPClient::reply(400, sformat(R"({"ok":false,"message":"%s"})", refusal));
  // Two refusals, because one save posts the configuration twice.
  http->script("POST /config", {refused, refused});
  editors[0].type("mine.example\r\nnew.example");
  rules->saveDomainRulesFromGUI(&editors[0]);
  runTasks();
  EXPECT_EQ(posts("POST /config"), 2);
  // An unreachable service leads to a local write of the configuration; a refusal must not, or the
  // file would hold settings the service has rejected.
  EXPECT_TRUE(window.saved.empty());
  EXPECT_EQ(store->personalDomainRules(), (std::vector<std::string>{"mine.example", "new.example"}));
  EXPECT_TRUE(pageStatus.text().starts_with("Правила сохранены локально, но не применены службой: " + refusal + ";"))
      << pageStatus.text();
}

TEST_F(DomainRulesGUITest, ADraftWithALineThatIsNoDomainNameIsRefusedAndNothingChanges) {
  for (const auto& [draft, message] : std::vector<std::pair<std::string, std::string>>{
           {"good.example\r\na_b.example\r\n", "строка 2 не похожа на доменное имя"},
           {"# note\r\n\r\ngood.example\r\na..example", "строка 4 не похожа на доменное имя"},
           {"пример.рф", "строка 1 не похожа на доменное имя"},
       }) {
    SCOPED_TRACE(draft);
    make();
    const std::string before = stateFile();
    editors[0].type(draft);
    rules->saveDomainRulesFromGUI(&editors[0]);
    ASSERT_EQ(prompts.messageTexts.size(), 1u);
    EXPECT_EQ(prompts.messages.back(), "Доменные правила");
    EXPECT_EQ(prompts.messageTexts.back(), message);
    EXPECT_EQ(stateFile(), before);
    // The refused draft stays in the editors exactly as typed, so the user can correct the line.
    EXPECT_EQ(editors[1].text(), draft);
    EXPECT_TRUE(rules->domainRulesDirty());
    // The check comes before any background work: no task was even queued.
    EXPECT_TRUE(held.empty());
    // The prompts belong to the fixture and outlast make(), so they are emptied for the next
    // draft's count of one message.
    prompts.messages.clear();
    prompts.messageTexts.clear();
  }
}

// A common version of hundreds of kilobytes reaches the summary line as a short name.
TEST_F(DomainRulesGUITest, AHugeCommonVersionReachesTheSummaryCut) {
  server.withModel([](FakeRulesModel& m) {
    m.versions.push_back({std::string(500000, '8'), "2026-12-02T09:00:00Z", "save", "", {"common.example"}});
  });
  make();
  http->script("POST /config", {appliedReply(4, 3)});
  rules->initializeGUIPersonalOnline();
  runTasks();
  EXPECT_NE(summaries[0].text().find("общий список: " + std::string(kShownNameChars, '8') + "…"), std::string::npos);
  // size() counts bytes while the limit counts characters. A UTF-8 character takes at most 4
  // bytes, and the extra one leaves room for the ellipsis.
  EXPECT_LE(summaries[0].text().size(), 4 * (kShownLineChars + 1));
}

TEST_F(DomainRulesGUITest, AnEditorTextBeginningWithABracketIsSavedAsAJSONList) {
  make();
  http->script("POST /config", {appliedReply(3, 4)});
  editors[0].type(R"(["json.example", "Other.example"])");
  rules->saveDomainRulesFromGUI(&editors[0]);
  // Checked without running the task, since the personal list is stored during the call itself;
  // "Other.example" is lowercased here too.
  EXPECT_EQ(store->personalDomainRules(), (std::vector<std::string>{"json.example", "other.example"}));
}

TEST_F(DomainRulesGUITest, TheStartSynchronisesOnceAndSaysHowItWent) {
  make();
  http->script("POST /config", {appliedReply(4, 3)});
  rules->initializeGUIPersonalOnline();
  // The second call stops at the started flag, so only one task is queued.
  rules->initializeGUIPersonalOnline();
  ASSERT_EQ(held.size(), 1u);
  runTasks();
  EXPECT_EQ(pageStatus.text(), "Доменные правила применены и синхронизированы");
  EXPECT_EQ(simpleStatus[0].text(), pageStatus.text());
  // The start task applies the rules once from the local copy, before it contacts the server, and
  // again after the synchronisation has brought the common list.
  EXPECT_EQ(posts("POST /config"), 2);
  EXPECT_EQ(window.gui.CommonDomainSuffixes, (std::vector<std::string>{"common.example", "shared.example"}));
  EXPECT_EQ(editors[1].text(), "mine.example");
  EXPECT_TRUE(summaries[0].text().find("общий список: v-7") != std::string::npos) << summaries[0].text();
  // The start asks for its status refresh with false, where a save by the user asks with true.
  EXPECT_EQ(window.refreshes, std::vector<bool>{false});
  EXPECT_FALSE(server.requestsFor("register").empty());
  EXPECT_FALSE(server.requestsFor("effective").empty());
}

TEST_F(DomainRulesGUITest, TheStartWithoutTheServerOrTheServiceSaysWhatIsMissing) {
  make({"mine.example"}, false);
  // A draft typed before the start task runs; the refresh at the end of that task must leave it
  // alone.
  editors[0].type("typed.example");
  rules->initializeGUIPersonalOnline();
  runTasks();
  // The service did not apply the rules but the local save succeeded, so the "both unavailable"
  // text does not fit and the failed synchronisation decides the wording.
  EXPECT_EQ(pageStatus.text(),
            "Доменные правила применены локально; сервер списков пока недоступен · В редакторе есть новые "
            "несохранённые изменения");
  EXPECT_EQ(editors[2].text(), "typed.example");
  bool said = false;
  {
    std::lock_guard lock(logMu);
    for (const std::string& line : logged)
      said = said || line.starts_with("Доменные правила работают по локальной копии: ");
  }
  EXPECT_TRUE(said);

  // A new object is needed because the started flag belongs to the object and is not reset.
  make({"mine.example"}, false);
  // With the service and the local save both failing, that text is chosen before the
  // synchronisation result is looked at. The new object has no unsaved edits, so no note follows.
  window.saveResult = fail("access denied");
  rules->initializeGUIPersonalOnline();
  runTasks();
  EXPECT_EQ(pageStatus.text(), "Доменные правила загружены, но служба и общий конфиг недоступны");
}

TEST_F(DomainRulesGUITest, ImportPutsTheFileIntoTheEditorsAsUnsavedEdits) {
  make();
  // The byte order mark and the comment line do not count, and "Two.example" is lowercased, which
  // leaves 2 rules.
  machine->files["C:\\rules\\list.txt"] =
      "\xEF\xBB\xBF"
      "one.example\r\n# c\r\nTwo.example\r\n";
  prompts.fileChoice = std::string("C:\\rules\\list.txt");
  rules->importDomainRulesFromGUI();
  // The dialog opens within the call itself; the file is read only when the task runs.
  ASSERT_EQ(prompts.fileDialogs.size(), 1u);
  EXPECT_EQ(prompts.fileDialogs[0].title, "Импорт доменных правил");
  EXPECT_EQ(prompts.fileDialogs[0].filter, kImportRulesFilter);
  runTasks();
  for (const EchoingEditor& e : editors) EXPECT_EQ(e.text(), "one.example\r\ntwo.example");
  // The program wrote these texts, yet they count as unsaved: an import is a draft until the user
  // saves it.
  EXPECT_TRUE(rules->domainRulesDirty());
  EXPECT_EQ(pageStatus.text(),
            "Импортировано правил: 2 — проверьте список и нажмите «Сохранить правила» · В редакторе есть новые "
            "несохранённые изменения");
  EXPECT_TRUE(loggedLine("Импортировано доменных правил: 2, файл: C:\\rules\\list.txt"));
  EXPECT_EQ(store->personalDomainRules(), std::vector<std::string>{"mine.example"});

  // A file that does not read and one with a bad line: one message box each, nothing changes.
  machine->files["bad.list"] = "ok.example\nnot ok";
  // The tasks run after each choice, so the two messages arrive in the order of the files.
  for (const std::string& path : {std::string("missing.txt"), std::string("bad.list")}) {
    prompts.fileChoice = path;
    rules->importDomainRulesFromGUI();
    runTasks();
  }
  EXPECT_EQ(prompts.messageTexts,
            (std::vector<std::string>{"Не удалось прочитать файл:\r\nopen missing.txt: no such file",
                                      "строка 2 не похожа на доменное имя"}));
  EXPECT_EQ(editors[0].text(), "one.example\r\ntwo.example");

  // A dialog that fails to open is reported at once, with no task to run.
  prompts.fileChoice = fail("no dialog");
  rules->importDomainRulesFromGUI();
  EXPECT_EQ(prompts.messageTexts.back(), "Не удалось открыть окно выбора файла: no dialog");
}

TEST_F(DomainRulesGUITest, ExportWritesThePanelsDraftByTheChosenExtension) {
  make();
  // The export takes this unsaved draft, not the stored list. The blank line and the repeated
  // "b.example" go and the rest is sorted, which gives 2 rules; unlike a save, it keeps the
  // capital in "A.example".
  editors[1].type("b.example\r\n\r\nA.example\r\nb.example");
  // A name without an extension gets ".txt" and one rule per line. The JSON extension is
  // recognised in any case, and the chosen path is kept as typed.
  for (const auto& [chosen, written, bytes] : std::vector<std::tuple<std::string, std::string, std::string>>{
           {"C:\\out\\rules", "C:\\out\\rules.txt", "A.example\r\nb.example\r\n"},
           {"C:\\out\\rules.JSON", "C:\\out\\rules.JSON", "[\n  \"A.example\",\n  \"b.example\"\n]\r\n"},
       }) {
    prompts.fileChoice = chosen;
    rules->exportDomainRulesFromGUI(&editors[1]);
    runTasks();
    EXPECT_EQ(machine->files[written], bytes);
    // The draft is still unsaved, but an export's status does not carry the note about it.
    EXPECT_EQ(pageStatus.text(), "Экспортировано правил: 2 · " + written);
    EXPECT_TRUE(loggedLine("Экспортировано доменных правил: 2, файл: " + written));
  }
  EXPECT_EQ(prompts.fileDialogs.back().title, "Экспорт доменных правил");
  EXPECT_EQ(prompts.fileDialogs.back().proposedName, "domain_rules.txt");
  EXPECT_EQ(prompts.fileDialogs.back().filter, kExportRulesFilter);
}

}  // namespace
}  // namespace vk
