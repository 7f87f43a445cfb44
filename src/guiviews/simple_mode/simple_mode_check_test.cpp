// The simple check over scripted pieces: a scripted service for the diagnostics report, a
// scripted status pass, the DNS backup decision and the proxy start as recorded calls, prompts
// that answer the repair offer, and slot handles without a window. What each path writes, in
// which order the pieces are asked, the refresh 250 ms after the task, and, with a GUI thread,
// that the offer runs on it while the guided start is only posted.
#include "guiviews/simple_mode/simple_mode_check.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <stdexcept>
#include <thread>

#include "base/json.h"
#include "guiviews/diagnostics/diagnostics_report_text.h"
#include "guiviews/framework/main_window_description.h"
#include "guiviews/simple_mode/simple_mode_availability.h"
#include "guiviews/simple_mode/simple_mode_repair_dialog.h"
#include "support/fake_clock.h"
#include "support/fake_simple_mode_ports.h"
#include "support/fake_ui_slots.h"
#include "support/manual_ui.h"
#include "support/scripted_http_client.h"
#include "support/status_snapshots.h"

namespace vk::simple_mode_check_test {
namespace {

using namespace std::chrono_literals;
using testing::ScriptedHTTPClient;

// Keys that the scripted client matches by method, path and query. The recovery=1 key is never
// scripted, only counted, to prove that the check does not ask for a recovery.
const std::string kQueue = "POST /diagnostics/report?recovery=0";
const std::string kQueueWithRecovery = "POST /diagnostics/report?recovery=1";
const std::string kState = "GET /diagnostics/report";

// The expected texts are spelled out again instead of shared with the code under test, so a change
// of wording there fails here until both are updated.
constexpr const char* kHealthyText = "Проверка завершена: система в норме, повторный запуск не требуется.";
constexpr const char* kNothingAutomaticText =
    "Проверка завершена. Автоматический запуск исправлений не требуется; подробности приведены в блоке «Состояние».";
constexpr const char* kGatewayDownText =
    "Проверка завершена: VPN-шлюз недоступен. После подключения VPN служба восстановит включённые компоненты "
    "автоматически.";
constexpr const char* kPostponedText = "Проверка завершена: требуемые исправления отложены пользователем.";
constexpr const char* kBackupSettledText =
    "Копия DNS исправлена. Текущие настройки сохранены как исходные; старый файл находится в архиве.";

// The service's answer to the queueing request: status 202 with the report wrapped in an envelope.
// When the enclosed report is already finished, no later state request has to be scripted.
ScriptedHTTPClient::Answer queued(const ServiceDiagnosticsReport& r) {
  const JSON body{{"ok", true}, {"generation", r.Generation}, {"report", serviceDiagnosticsReportJSON(r)}};
  return ScriptedHTTPClient::reply(202, dumpCompactHTMLSafe(body));
}

// Collecting keeps its default, so the report counts as finished unless a test sets it. Generation
// 3 comes back in the stage log line that one test expects.
ServiceDiagnosticsReport finishedReport(bool ok, std::vector<std::string> errors = {}) {
  ServiceDiagnosticsReport r;
  r.OK = ok;
  r.Generation = 3;
  r.Stage = "Завершено";
  r.Build = "15.13.35-network-link-changes";
  r.Summary = ok ? "Система в норме" : "Требует внимания";
  r.Errors = std::move(errors);
  return r;
}

// The baseline that needs no repair: automatic routing is both enabled and running. Tests then
// spoil single fields, so an offer can be traced to the field they changed.
GUIStatusSnapshot allRunning() {
  GUIStatusSnapshot s = testing::healthyStatusSnapshot();
  s.AppStatus.AutoRouteEnabled = true;
  s.AppStatus.AutoRouteRunning = true;
  return s;
}

// Answers the one kind of prompt the check may open, a built dialog. The other overrides fail the
// test when called, so an unexpected question cannot pass unnoticed.
class ScriptedPrompts final : public UIPrompts {
 public:
  void messageBox(const std::string&, const std::string&, MessageIcon) override { ADD_FAILURE() << "no message box"; }
  bool askYesNo(const std::string&, const std::string&, MessageIcon) override {
    ADD_FAILURE() << "no question";
    return false;
  }
  Result<std::string> runDialog(const UINode& dialog) override {
    // The dialog and its thread are recorded before the throw, so a failing toolkit still counts
    // as one attempted dialog.
    dialogs.push_back(dialog);
    shownOn = std::this_thread::get_id();
    if (onShow) onShow();
    if (throws) throw std::runtime_error("нет окна");
    return answer;
  }
  Result<std::string> chooseOpenFile(const std::string&, const std::string&) override {
    ADD_FAILURE() << "no file dialog";
    return std::string();
  }

  // Accepting is the default, so a test about a refusal has to set its own answer, and an offer
  // that should not appear would show up as a guided start or a restore in the events.
  Result<std::string> answer = std::string(kSimpleRepairAccept);
  std::vector<UINode> dialogs;
  std::thread::id shownOn;
  std::function<void()> onShow;
  bool throws = false;
};

class SimpleCheckTest : public ::testing::Test {
 protected:
  // The startThread hook starts no thread: it stores the body in held, and the test decides when
  // it runs. This lets a test look at the state between the button press and the task.
  SimpleCheckTest()
      : tasks(GUITaskHooks{.log = [](const std::string&) {},
                           .startThread = [this](std::function<void()> body) { held.push_back(std::move(body)); }}) {
    // Two panels, because the check writes the same status and report to both and switches both
    // start buttons.
    for (int panel = 0; panel < 2; ++panel) {
      slots.add(slotOf("simpleStatusLabels", panel));
      slots.add(slotOf("simpleStartButtons", panel), UIKind::button);
      slots.add(slotOf("simpleReportBoxes", panel), UIKind::reportBox);
    }
    slots.add("diagnosticsReportLabel");
    // A non-zero revision keeps the unfinished control setup out of the repair reasons; the offer
    // test sets it to 0 to bring that reason in.
    settings.ValidationRevision = 1;
    snapshot = allRunning();
    // Companions and rules go into the formatted report. The expected text is built from these
    // same objects, so both sides change together.
    companions.info.Installed = true;
    companions.info.State = "Running";
    rules.PersonalRules = {"personal.example"};
    fake.restoreLine = "Системный DNS восстановлен · DNS: 192.0.2.53";
  }

  // Every snapshot the check renders is the one its pass collected.
  ~SimpleCheckTest() override {
    for (const GUIStatusSnapshot& s : fake.rendered) EXPECT_EQ(s.Gateway, snapshot.Gateway);
  }

  // The block is full of pointers into the fixture, so a SimpleMode built from it must end before
  // the fixture does. Each call builds a new block over the same fakes.
  SimpleModeDeps deps() {
    SimpleModeDeps d(fake.ports());
    d.tasks = &tasks;
    d.dispatch = &dispatch;
    d.uiSlots = &slots;
    d.prompts = &prompts;
    // The manual UI doubles as the timer source, so the delayed refresh fires only when a test
    // advances it.
    d.delay = &ui;
    d.diagnosticsQuery.http = http.get();
    d.diagnosticsQuery.baseURL = http->baseURL();
    d.diagnosticsQuery.clock = &clock;
    d.diagnosticsQuery.dispatch = &dispatch;
    d.diagnosticsQuery.stageLabels = diagnosticsStageLabels(slots);
    d.diagnosticsQuery.log = [this](const std::string& line) { logged.push_back(line); };
    // The query above holds only a raw pointer to the client; this shared copy keeps the client
    // alive as long as the block.
    d.http = http;
    d.log = [this](const std::string& line) { logged.push_back(line); };
    return d;
  }

  void runTasks() {
    while (!held.empty()) {
      // The body is moved out and its slot removed before it runs, so a body that queues more work
      // finds the deque consistent, and the loop picks the new work up.
      auto body = std::move(held.front());
      held.pop_front();
      body();
    }
  }
  // The check from the button to the refresh that follows it.
  void check(SimpleMode& simple) {
    // A fatal assertion leaves only this helper; the calling test goes on to its own expectations.
    ASSERT_TRUE(simple.simpleCheckFromGUI());
    runTasks();
  }
  std::string status(int panel = 0) const { return slots.slot(slotOf("simpleStatusLabels", panel))->text(); }
  std::string box(int panel = 0) const { return slots.slot(slotOf("simpleReportBoxes", panel))->text(); }
  UISlot* start(int panel) const { return slots.slot(slotOf("simpleStartButtons", panel)); }
  std::string formatted(const ServiceDiagnosticsReport& r) const {
    return formatDiagnosticsReport(r, companions.info, companions.file, rules);
  }
  // Compares whole lines, so a prefix such as "Simple mode: " has to be part of the argument.
  bool logHas(const std::string& line) const { return std::find(logged.begin(), logged.end(), line) != logged.end(); }

  std::shared_ptr<ScriptedHTTPClient> http = std::make_shared<ScriptedHTTPClient>();
  testing::FakeClock clock;
  testing::ManualUI ui;
  std::deque<std::function<void()>> held;
  GUITasks tasks;
  GUIDispatch dispatch;  // no window: every text is applied at once
  testing::FakeSlots slots;
  ScriptedPrompts prompts;
  // Has to stay above the reference members below, which bind to its fields. Through them a test
  // changes what the fake ports answer, even after deps() has been called.
  testing::FakeSimpleModePorts fake;
  GUISettings& settings = fake.settingsAnswer;
  GUIStatusSnapshot& snapshot = fake.snapshot;
  DiagnosticsCompanions& companions = fake.companionsAnswer;
  DomainRulesState& rules = fake.rulesAnswer;
  Status& recovered = fake.recovered;
  Status& started = fake.started;
  // One list for all port calls, so comparing it checks the order across the status pass, the
  // window and the refreshes.
  std::vector<std::string>& events = fake.calls;
  std::vector<std::string> logged;
  std::thread::id& guidedStartOn = fake.guidedStartOn;
};

TEST_F(SimpleCheckTest, AHealthySystemNeedsNothingAndTheButtonsComeBackAfter250ms) {
  http->script(kQueue, {queued(finishedReport(true))});
  SimpleMode simple(deps());
  // Not the check() helper, because the buttons have to be seen while the task is still waiting.
  ASSERT_TRUE(simple.simpleCheckFromGUI());
  for (int panel = 0; panel < 2; ++panel) {
    EXPECT_FALSE(start(panel)->enabled());
    EXPECT_EQ(start(panel)->toolTip(), kSimpleCheckRunningTip);
  }
  EXPECT_TRUE(events.empty());  // nothing before the task runs
  runTasks();

  // The exact list also proves that no probe refresh was requested: a healthy result changes
  // nothing, so the rendered snapshot is still current.
  EXPECT_EQ(events, (std::vector<std::string>{"collect probe", "render"}));
  EXPECT_EQ(http->count(kQueue), 1);
  EXPECT_EQ(http->count(kQueueWithRecovery), 0);
  EXPECT_TRUE(prompts.dialogs.empty());
  for (int panel = 0; panel < 2; ++panel) {
    EXPECT_EQ(status(panel), kHealthyText);
    EXPECT_EQ(box(panel), formatted(finishedReport(true)));
  }
  EXPECT_TRUE(logHas(std::string("Simple mode: ") + kHealthyText));

  // Pins the delay from both sides: at 249 ms the list still has its two entries, and one more
  // millisecond adds the passive refresh.
  ui.advance(249ms);
  EXPECT_EQ(events.size(), 2u);
  ui.advance(1ms);
  EXPECT_EQ(events.back(), "refresh passive");
}

TEST_F(SimpleCheckTest, TheCheckWaitsBehindAStartOfTheSameKey) {
  ASSERT_TRUE(tasks.runTaskKey("service-lifecycle", "Запуск DNS-Прокси", [this] { events.push_back("proxy start"); }));
  http->script(kQueue, {queued(finishedReport(true))});
  SimpleMode simple(deps());
  ASSERT_TRUE(simple.simpleCheckFromGUI());
  EXPECT_EQ(held.size(), 1u);  // one chain for the key: the check waits in it
  runTasks();
  EXPECT_EQ(events, (std::vector<std::string>{"proxy start", "collect probe", "render"}));
  EXPECT_EQ(status(), kHealthyText);
}

TEST_F(SimpleCheckTest, AReportThatDidNotArriveIsShownWithItsNoteAndTheCheckGoesOn) {
  // No script: the service refuses the connection.
  SimpleMode simple(deps());
  // The failed request must not end the task: the snapshot is still collected and chooses the
  // closing text.
  check(simple);
  // The expected box is the note, a blank line and the same placeholder report formatted as usual,
  // so the user sees the error inside the normal layout.
  const ServiceDiagnosticsReport zero = failedServiceDiagnosticsReport("connection refused");
  EXPECT_EQ(box(0), "API диагностики службы недоступен или вернул ошибку.\r\n\r\n" + formatted(zero));
  EXPECT_EQ(box(1), box(0));
  EXPECT_EQ(events, (std::vector<std::string>{"collect probe", "render"}));
  // The API answered in the snapshot: nothing to repair, and the gateway answers.
  EXPECT_EQ(status(), kNothingAutomaticText);
}

TEST_F(SimpleCheckTest, AReportStillCollectingShowsItsLastStage) {
  ServiceDiagnosticsReport collecting = finishedReport(false);
  // Collecting makes the query go on asking for the state instead of accepting the first answer.
  // The state reply is still collecting too, so the wait ends without a finished report.
  collecting.Collecting = true;
  // The padding is deliberate: the note and the log line both expect the stage without the
  // surrounding spaces.
  collecting.Stage = "  Сбор DNS ";
  collecting.Summary = "";
  http->script(kQueue, {queued(collecting)});
  // The state reply is the bare report with status 200, without the envelope that the queueing
  // answer has.
  http->script(kState, {ScriptedHTTPClient::reply(200, dumpCompactHTMLSafe(serviceDiagnosticsReportJSON(collecting)))});
  SimpleMode simple(deps());
  check(simple);
  EXPECT_EQ(box(),
            "Диагностика службы не успела завершиться. Последний этап: Сбор DNS.\r\n\r\n" + formatted(collecting));
  EXPECT_TRUE(logHas("Service diagnostics stage: generation=3 stage=Сбор DNS"));
  // An unfinished report is no reason for a repair by itself; with the gateway answering, the
  // middle closing text is chosen.
  EXPECT_EQ(status(), kNothingAutomaticText);
}

TEST_F(SimpleCheckTest, WithTheGatewayDownNothingIsOfferedWhateverTheReportSays) {
  // This error and the port conflict below each lead to an offer in other tests while the gateway
  // answers. Here both are present, and the missing gateway silences them.
  http->script(kQueue, {queued(finishedReport(false, {"failed to restore DNS from backup/fallback"}))});
  snapshot.GatewayOK = false;
  snapshot.ProxyStatus.PortConflict = true;
  SimpleMode simple(deps());
  check(simple);
  EXPECT_TRUE(prompts.dialogs.empty());
  EXPECT_EQ(status(), kGatewayDownText);
}

TEST_F(SimpleCheckTest, TheOfferListsTheReasonsAndARepairRunsTheGuidedStart) {
  // The first error is padded and has to be recognised all the same, then appears in its
  // translated wording. The second, about the gateway, must not appear among the reasons.
  http->script(kQueue, {queued(finishedReport(false, {" failed to restore DNS from backup/fallback ",
                                                      "VPN-шлюз 127.0.10.1 недоступен"}))});
  settings.ValidationRevision = 0;
  SimpleMode simple(deps());
  check(simple);
  ASSERT_EQ(prompts.dialogs.size(), 1u);
  EXPECT_EQ(prompts.dialogs[0].text, kSimpleRepairDialogTitle);
  // The reason from the settings comes before the one from the report; the comparison covers the
  // complete text, so an extra reason would fail it.
  EXPECT_EQ(prompts.dialogs[0].children.at(1).text,
            simpleRepairText({"контрольная настройка этого компьютера ещё не завершена",
                              "не удалось восстановить DNS из резервной копии"}));
  // Without a window the posted start runs at once, so it is recorded before the check's delayed
  // refresh.
  EXPECT_EQ(events, (std::vector<std::string>{"collect probe", "render", "guided start"}));
  // The guided start writes its own texts; the check leaves the report's summary.
  EXPECT_EQ(status(), "Требует внимания");
  ui.advance(250ms);
  EXPECT_EQ(events.back(), "refresh passive");
}

// The user stopped the proxy, but it answers on until the Windows DNS is back: the offer says
// the stop waits for the restore, and its repair tries the restore again, never a start that
// would switch the routing back on.
TEST_F(SimpleCheckTest, WhileAStopWaitsForTheRestoreTheRepairRetriesTheRestore) {
  const std::string kept = "DNS-прокси продолжает отвечать на 127.0.0.1, пока DNS Windows не восстановлен.";
  const std::string waits = "остановка DNS-прокси ждёт восстановления исходных DNS Windows";
  // The report gives one reason and the proxy's LastError the other. The expected offer lists them
  // in that order, the report's first.
  http->script(kQueue, {queued(finishedReport(false, {waits}))});
  snapshot.ProxyStatus.Enabled = false;
  snapshot.ProxyStatus.Running = true;
  // This state, together with a received proxy answer, selects the restore path; the Enabled and
  // Running values above only make the snapshot realistic.
  snapshot.ProxyStatus.State = "kept_serving";
  snapshot.ProxyStatus.LastError = kept;
  SimpleMode simple(deps());
  check(simple);
  ASSERT_EQ(prompts.dialogs.size(), 1u);
  const std::string offer = prompts.dialogs[0].children.at(1).text;
  EXPECT_EQ(offer, simpleRepairText({waits, kept}, SimpleRepairKind::restore));
  EXPECT_NE(offer.find("остановка ждёт восстановления исходных DNS Windows"), std::string::npos) << offer;
  EXPECT_EQ(prompts.dialogs[0].children.at(2).children.at(1).text, kSimpleRestoreAcceptText);
  // The full list shows that neither a proxy start nor a guided start ran, and that a probing
  // refresh follows the restore.
  EXPECT_EQ(events, (std::vector<std::string>{"collect probe", "render", "restore", "refresh probe"}));
  EXPECT_EQ(status(), "Системный DNS восстановлен · DNS: 192.0.2.53");

  // Put off: nothing runs.
  events.clear();
  // Second round in the same fixture: the answer changes and the report is scripted again for the
  // new request, while the snapshot still says that the stop is waiting.
  prompts.answer = std::string(kSimpleRepairClose);
  http->script(kQueue, {queued(finishedReport(false, {waits}))});
  check(simple);
  EXPECT_EQ(events, (std::vector<std::string>{"collect probe", "render"}));
  EXPECT_EQ(status(), "Проверка завершена: повтор восстановления DNS отложен пользователем.");
}

TEST_F(SimpleCheckTest, ARefusedOrFailedOfferPostponesTheRepair) {
  struct Case {
    const char* title;
    Result<std::string> answer;
    bool throws;
    bool logged;
  };
  // Two refusals and two failures, all with the same visible outcome. In the last case the
  // prepared answer is an acceptance, but the exception comes first, so a postponed repair proves
  // that a failed dialog never counts as consent.
  const Case cases[] = {
      {"closed", std::string(kSimpleRepairClose), false, false},
      {"escape", std::string(), false, false},
      {"not_built", std::unexpected(Error("нет окна")), false, true},
      {"toolkit_failed", std::string(kSimpleRepairAccept), true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    events.clear();
    logged.clear();
    prompts.dialogs.clear();
    prompts.answer = c.answer;
    prompts.throws = c.throws;
    // The report is healthy, so the offer comes only from the port conflict set below: the
    // snapshot alone is enough.
    http->script(kQueue, {queued(finishedReport(true))});
    snapshot = allRunning();
    snapshot.ProxyStatus.PortConflict = true;
    SimpleMode simple(deps());
    check(simple);
    EXPECT_EQ(prompts.dialogs.size(), 1u);
    EXPECT_EQ(status(), kPostponedText);
    EXPECT_EQ(events, (std::vector<std::string>{"collect probe", "render"}));
    // Compared with the flag in both directions: a plain refusal must not be logged as a dialog
    // failure.
    EXPECT_EQ(logHas("Не удалось показать предложение исправления после проверки: нет окна"), c.logged);
  }
}

TEST_F(SimpleCheckTest, APendingDNSBackupDecisionIsSettledInsteadOfAnOffer) {
  struct Case {
    const char* title;
    bool proxyEnabled;
    bool gatewayOK;
    Status recover;
    Status start;
    std::vector<std::string> events;
    std::string status;
  };
  // What each case shares: the snapshot is rendered before the decision is asked for. The helper
  // below appends the steps that differ to a copy of it.
  const std::vector<std::string> before = {"collect probe", "render", "recover"};
  const auto plus = [&before](std::vector<std::string> more) {
    std::vector<std::string> all = before;
    all.insert(all.end(), more.begin(), more.end());
    return all;
  };
  // An empty Status is success. The last two cases switch off one half of the start condition
  // each, so both halves are shown to be needed. The failed start has no probe refresh after it,
  // while each settled case without an error has one.
  const Case cases[] = {
      {"decision_failed",
       true,
       true,
       std::unexpected(Error("принятие текущих DNS отложено пользователем")),
       {},
       before,
       "Исправление DNS не завершено: принятие текущих DNS отложено пользователем"},
      {"settled_then_started", true, true, {}, {}, plus({"start proxy", "refresh probe"}), kBackupSettledText},
      {"settled_start_failed",
       true,
       true,
       {},
       std::unexpected(Error("служба не ответила")),
       plus({"start proxy"}),
       "Копия DNS исправлена, но запуск не завершён: служба не ответила"},
      {"settled_proxy_off", false, true, {}, {}, plus({"refresh probe"}), kBackupSettledText},
      {"settled_gateway_down", true, false, {}, {}, plus({"refresh probe"}), kBackupSettledText},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.title);
    events.clear();
    http->script(kQueue, {queued(finishedReport(false, {"что-то сломано"}))});
    // Rebuilt for each case, because the fixture and its snapshot are shared by the whole loop.
    snapshot = allRunning();
    snapshot.ProxyStatus.BackupRecovery.Required = true;
    snapshot.ProxyStatus.Enabled = c.proxyEnabled;
    snapshot.GatewayOK = c.gatewayOK;
    recovered = c.recover;
    started = c.start;
    SimpleMode simple(deps());
    check(simple);
    // Compared before the timer moves, so the expected lists leave out the passive refresh, which
    // is checked at the end of the loop.
    EXPECT_EQ(events, c.events);
    EXPECT_EQ(status(0), c.status);
    EXPECT_EQ(status(1), c.status);
    // The report is not OK, yet no offer may follow: a check settles the backup or offers a
    // repair, never both.
    EXPECT_TRUE(prompts.dialogs.empty());
    ui.advance(250ms);
    // Holds for the failed cases too: an early return from the settlement still leads to the
    // task's last step.
    EXPECT_EQ(events.back(), "refresh passive");
  }
}

TEST_F(SimpleCheckTest, ABackupFlagThatDidNotArriveIsNoDecision) {
  http->script(kQueue, {queued(finishedReport(true))});
  // With the proxy's answer missing, the backup flag set below must be ignored. The missing answer
  // is itself a reason, so one dialog is expected and no recovery.
  snapshot.ProxyOK = false;
  snapshot.ProxyStatus.BackupRecovery.Required = true;
  prompts.answer = std::string(kSimpleRepairClose);
  SimpleMode simple(deps());
  check(simple);
  EXPECT_EQ(std::count(events.begin(), events.end(), "recover"), 0);
  ASSERT_EQ(prompts.dialogs.size(), 1u);  // "состояние DNS-Прокси не получено"
  EXPECT_EQ(status(), kPostponedText);
}

TEST_F(SimpleCheckTest, ARefreshDueAfterTheSimpleModeEndedIsDropped) {
  http->script(kQueue, {queued(finishedReport(true))});
  {
    // Ends with the block, after its task has run but before the delay is over, so nothing should
    // own the dependencies when the timer fires.
    SimpleMode simple(deps());
    check(simple);
  }
  // The timer itself is not cancelled. It still fires below, and the unchanged event list shows
  // that its callback does nothing once the block is gone.
  EXPECT_EQ(ui.pendingTimers(), 1u);
  ui.advance(250ms);
  EXPECT_EQ(events, (std::vector<std::string>{"collect probe", "render"}));
}

TEST_F(SimpleCheckTest, WithAWindowTheOfferRunsOnTheGUIThreadAndTheGuidedStartIsPosted) {
  // With a window attached, calls from another thread are posted to this UI instead of being
  // applied at once, so this thread has to play the GUI loop.
  dispatch.attachMainWindow(ui);
  dispatch.setGUIThread(std::this_thread::get_id());
  http->script(kQueue, {queued(finishedReport(true))});
  snapshot.ProxyStatus.PortConflict = true;
  SimpleMode simple(deps());
  ASSERT_TRUE(simple.simpleCheckFromGUI());
  ASSERT_EQ(held.size(), 1u);
  std::atomic<bool> done{false};
  // A real thread is needed here: run on the test's own thread, the body could not show that the
  // dialog moves to another one.
  std::thread task([&] {
    held.front()();
    done = true;
  });
  // The GUI thread's loop: run what the task posts until it has ended.
  while (!done) {
    // The task blocks until its dialog has been answered here, so joining it without running the
    // posted work first would hang the test.
    ui.runPosted();
    std::this_thread::yield();
  }
  task.join();
  // The guided start is posted without waiting, so the task can end while it is still in the
  // queue; this last pass runs it before the expectations.
  ui.runPosted();
  EXPECT_EQ(prompts.shownOn, std::this_thread::get_id());
  EXPECT_EQ(guidedStartOn, std::this_thread::get_id());
  // No time was advanced, so the delayed passive refresh cannot have come after the guided start.
  EXPECT_EQ(events.back(), "guided start");
}

}  // namespace
}  // namespace vk::simple_mode_check_test
