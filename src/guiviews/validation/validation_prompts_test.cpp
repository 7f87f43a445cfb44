// The start-up check and the runtime offer over a manual GUI thread, a fake clock and scripted
// dialogs: when they ask, what they hand to the tray, and the 30-minute repeat guard.
#include "guiviews/validation/validation_prompts.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "support/fake_startup_queries.h"
#include "support/fake_validation_flow.h"
#include "support/fake_window_shell.h"
#include "support/manual_ui.h"
#include "support/scripted_dialogs.h"
#include "support/status_snapshots.h"

namespace vk {
namespace validation_prompts_test {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

// Expected texts are compared exactly. With a single reason the prompt's signature equals that
// reason, which the first test relies on.
constexpr const char* kNotConfirmed = "Контрольная настройка этого компьютера ещё не была подтверждена.";
constexpr const char* kSilentTooLong = "Windows-служба работает, но локальный API не отвечает более 20 секунд.";

// The fixture is itself the query object handed to the prompts: the inherited fields script the
// answers, and asked records the order of the calls.
struct PromptsFixture : ::testing::Test, testing::FakeStartupQueries {
  PromptsFixture() {
    dispatch.attachMainWindow(ui);
    // Makes the test's own thread the GUI thread, so posted steps run inside ui.runPosted().
    dispatch.setGUIThread(std::this_thread::get_id());
    running.Installed = true;
    running.State = "Running";
    apiStatus.OK = true;
    apiStatus.Build = "15.13.35-network-link-changes";
    // hiddenInTray() needs an icon; without it, clearing visible would not suppress the dialogs.
    shell.icon = &trayIcon;
  }

  // Copies trayStart and serviceActionStart at the call, so a test must set them before it builds
  // its prompts.
  ValidationPromptDeps deps() {
    return {.dispatch = &dispatch,
            .delays = &ui,
            .clock = &clock,
            .trayStart = trayStart,
            .serviceActionStart = serviceActionStart,
            .queries = *this,
            .shell = shell,
            .flow = flow,
            .log = [this](const std::string& line) { log.push_back(line); }};
  }
  ValidationDialogDeps dialogDeps() {
    return {.shell = shell, .prompts = dialogsUI, .log = [this](const std::string& line) { log.push_back(line); }};
  }

  // The start-up check from its schedule to the dialog's answer.
  void runStartup(ValidationPrompts& p) {
    p.scheduleStartupValidationPrompt();
    // The check runs to its end inside this call and leaves its dialog posted; runPosted() then
    // shows it.
    ui.advance(1800ms);
    ui.runPosted();
  }

  // The service info keeps its running state, so such a snapshot raises the silent-poll count
  // instead of resetting it.
  static GUIStatusSnapshot apiSilent() {
    GUIStatusSnapshot s = testing::healthyStatusSnapshot();
    s.APIOK = s.DNSOK = s.ProxyOK = s.AppOK = s.RecoveryOK = false;
    return s;
  }
  // With the recovery data filled in, the snapshot counts as complete, which the all-clear branch
  // requires.
  static GUIStatusSnapshot completeHealthy() {
    GUIStatusSnapshot s = testing::healthyStatusSnapshot();
    s.RecoveryOK = true;
    s.RecoveryStatus.OK = true;
    return s;
  }
  // Three silent polls: the offer schedules its prompt.
  void offerSilentService(ValidationPrompts& p) {
    for (int i = 0; i < 3; ++i) p.maybeOfferRuntimeValidation(apiSilent());
  }

  testing::ManualUI ui;
  // Drives the 30-minute repeat guard, while the 1800 ms and 300 ms delays move with ui.advance().
  testing::FakeClock clock;
  GUIDispatch dispatch;
  // Exiting is the dispatch's flag, as in the window.
  struct DispatchShell final : testing::FakeWindowShell {
    explicit DispatchShell(const GUIDispatch& d) : dispatch(d) {}
    bool guiExiting() const override { return dispatch.guiExiting.load(); }
    const GUIDispatch& dispatch;
  } shell{dispatch};
  testing::ScriptedDialogs dialogsUI;
  ValidationState state;
  // Its initializer reads shell and dialogsUI, so both must be declared above it. The log declared
  // below is merely reached through this when a line is written.
  ValidationDialogs dialogs{dialogDeps()};

  // The tray icon exists; what it shows is the tray notice's test.
  struct IdleTray final : TrayIconView {
    void showBalloon(const std::string&, const std::string&) override {}
    void setValidationEnabled(bool) override {}
    bool validationEnabled() const override { return false; }
    void remove() override {}
  } trayIcon;
  testing::FakeValidationFlow flow;

  bool trayStart = false, serviceActionStart = false;
  // References into the fakes give the tests short names; each must follow the object it refers
  // to.
  bool& visible = shell.windowVisible;
  int& busy = flow.busy;
  int& onlineStarts = flow.onlineStarts;
  int& fileOffers = flow.fileOffers;
  Lines log;
  std::vector<StartupValidationNeed>& trayNeeds = flow.trayNeeds;
  std::vector<StartupValidationNeed>& checks = flow.checks;
};

TEST_F(PromptsFixture, StartupCheckWaits1800MsAsksOnceAndRunsTheAcceptedCheck) {
  ValidationPrompts p(deps(), state, dialogs);
  dialogsUI.answer = kValidationDialogAccept;
  p.scheduleStartupValidationPrompt();
  // The second call finds startupValidationStarted already set and adds no timer, as the last
  // expectation confirms.
  p.scheduleStartupValidationPrompt();
  EXPECT_TRUE(state.startupValidationPending.load());
  ui.advance(1799ms);
  EXPECT_TRUE(asked.empty());
  ui.advance(1ms);
  // The API answers at the first query, so there is no wait and the service info is read once.
  EXPECT_EQ(asked, (Lines{"status", "info api", "file", "recovery", "proxy"}));
  EXPECT_TRUE(state.startupValidationPending.load()) << "until the dialog closes";
  ui.runPosted();
  EXPECT_EQ(log, Lines{std::string("Требуется контрольная проверка: ") + kNotConfirmed});
  ASSERT_EQ(trayNeeds.size(), 1u);
  EXPECT_EQ(trayNeeds[0].Reasons, Lines{kNotConfirmed});
  ASSERT_EQ(dialogsUI.shown.size(), 1u);
  EXPECT_EQ(dialogsUI.shown[0].text, "Требуется контрольная проверка");
  ASSERT_EQ(checks.size(), 1u);
  EXPECT_FALSE(checks[0].Runtime);
  EXPECT_FALSE(state.startupValidationPending.load());
  // The start-up dialog leaves its record for the runtime offer's repeat guard.
  EXPECT_EQ(state.lastValidationPrompt.signature, kNotConfirmed);
  EXPECT_EQ(ui.pendingTimers(), 0u) << "scheduled once";
}

// A copy started for «Остановить» on the service page would otherwise ask to check the service
// it is stopping.
TEST_F(PromptsFixture, ACopyStartedForAServiceActionMakesNoStartupCheck) {
  serviceActionStart = true;
  ValidationPrompts p(deps(), state, dialogs);
  runStartup(p);
  EXPECT_TRUE(asked.empty());
  EXPECT_TRUE(dialogsUI.shown.empty());
  EXPECT_TRUE(trayNeeds.empty());
  EXPECT_FALSE(state.startupValidationPending.load());
  EXPECT_EQ(log, Lines{"Контрольная проверка при запуске пропущена: окно открыто для действия со службой"});
  // The runtime offers stay: a service whose API stays silent is still offered.
  dialogsUI.answer = kValidationDialogAccept;
  // The skipped start returned before it set startupValidationPending, so nothing holds the
  // runtime offer back.
  offerSilentService(p);
  ui.advance(300ms);
  ui.runPosted();
  EXPECT_EQ(dialogsUI.shown.size(), 1u);
}

TEST_F(PromptsFixture, PromptsEndedBeforeTheirTimersFireAskNothingAndShowNothing) {
  // A window closed within the start-up delay, and one closed while the check's dialog and
  // a runtime prompt were still posted: what fires later touches nothing of the prompts.
  {
    // The prompts die while the 1.8 s timer is pending. The timer still fires, finds alive false
    // and sends no query.
    ValidationPrompts p(deps(), state, dialogs);
    p.scheduleStartupValidationPrompt();
  }
  ui.advance(1800ms);
  ui.runPosted();
  EXPECT_TRUE(asked.empty());

  // A new state is needed because the first one has spent its single start-up check.
  ValidationState second;
  {
    ValidationPrompts p(deps(), second, dialogs);
    p.scheduleStartupValidationPrompt();
    // Here the check finishes and posts its dialog while the prompts live; the destructor runs
    // before the GUI thread gets to it.
    ui.advance(1800ms);
    offerSilentService(p);
  }
  ui.advance(300ms);
  ui.runPosted();
  EXPECT_TRUE(dialogsUI.shown.empty());
  EXPECT_TRUE(checks.empty());
}

TEST_F(PromptsFixture, ADeclinedStartupDialogIsLoggedAndRunsNothing) {
  ValidationPrompts p(deps(), state, dialogs);
  // The scripted answer is left at its default, which does not count as acceptance.
  runStartup(p);
  EXPECT_EQ(log.back(), "Контрольная проверка отложена пользователем");
  EXPECT_TRUE(checks.empty());
}

TEST_F(PromptsFixture, ASilentRunningServiceGetsFiveSecondsForItsAPI) {
  // Removes the "not confirmed" reason, so the outcome depends on the API alone.
  settings.ValidationRevision = 1;
  apiOK = false;
  lateAPI = true;
  ValidationPrompts p(deps(), state, dialogs);
  runStartup(p);
  // The info is read twice: first without the API, then again with the late answer, before the
  // file and recovery queries use it.
  EXPECT_EQ(asked, (Lines{"status", "info sc", "wait 5000", "info api", "file", "recovery", "proxy"}));
  EXPECT_TRUE(dialogsUI.shown.empty());
  EXPECT_FALSE(state.startupValidationPending.load());

  // It stays silent: the service reasons decide, and no recovery is asked.
  asked.clear();
  lateAPI = false;
  ValidationState fresh;
  ValidationPrompts q(deps(), fresh, dialogs);
  runStartup(q);
  // Without an answer the second info read, the recovery query and the proxy query drop out, but
  // the file is still examined.
  EXPECT_EQ(asked, (Lines{"status", "info sc", "wait 5000", "file"}));
  ASSERT_EQ(trayNeeds.size(), 1u);
  EXPECT_EQ(trayNeeds[0].Reasons, Lines{"Работающая служба не отвечает через локальный API."});
}

TEST_F(PromptsFixture, ATrayStartWithAnAnsweringServiceCountsAsConfirmed) {
  // The settings remain unconfirmed, as in the first test, so only the tray start can explain that
  // no need is raised.
  trayStart = true;
  ValidationPrompts p(deps(), state, dialogs);
  runStartup(p);
  EXPECT_TRUE(trayNeeds.empty());
  EXPECT_TRUE(dialogsUI.shown.empty());
  EXPECT_FALSE(state.startupValidationPending.load());
}

TEST_F(PromptsFixture, HiddenInTheTrayOnlyTheTrayIsToldAndTheUpdateIsTakenOver) {
  visible = false;
  file.UpdateNeeded = true;
  file.ServiceFileExists = true;
  ValidationPrompts p(deps(), state, dialogs);
  runStartup(p);
  ASSERT_EQ(trayNeeds.size(), 1u);
  EXPECT_TRUE(trayNeeds[0].ServiceUpdate);
  // The update is marked as offered during the check itself, although the dialog is never shown.
  EXPECT_EQ(fileOffers, 1);
  EXPECT_TRUE(dialogsUI.shown.empty());
  EXPECT_FALSE(state.startupValidationPending.load());
}

TEST_F(PromptsFixture, ExitingBeforeTheGUIThreadRunsClearsThePendingFlag) {
  ValidationPrompts p(deps(), state, dialogs);
  p.scheduleStartupValidationPrompt();
  ui.advance(1800ms);
  // Set after the check has passed its own exit test, so the second test, at the start of the
  // posted step, has to clear the flag.
  dispatch.guiExiting = true;
  ui.runPosted();
  EXPECT_TRUE(log.empty());
  EXPECT_FALSE(state.startupValidationPending.load());
}

TEST_F(PromptsFixture, ThreeSilentPollsOfferTheRuntimeDialogAfter300Ms) {
  ValidationPrompts p(deps(), state, dialogs);
  p.maybeOfferRuntimeValidation(apiSilent());
  p.maybeOfferRuntimeValidation(apiSilent());
  // Counts of 1 and 2 raise no need; the third silent poll does.
  EXPECT_EQ(ui.pendingTimers(), 0u);
  p.maybeOfferRuntimeValidation(apiSilent());
  EXPECT_EQ(state.serviceAPISilentPolls.load(), 3);
  ASSERT_EQ(trayNeeds.size(), 1u);
  EXPECT_EQ(trayNeeds[0].Reasons, Lines{kSilentTooLong});
  // The flag is taken when the prompt is scheduled, 300 ms before anything is visible.
  EXPECT_TRUE(state.runtimeValidationPromptBusy.load());
  ui.advance(299ms);
  EXPECT_EQ(ui.pendingPosts(), 0u);
  ui.advance(1ms);
  dialogsUI.answer = kValidationDialogAccept;
  ui.runPosted();
  EXPECT_EQ(log, (Lines{std::string("Во время работы обнаружена проблема, требующая участия: ") + kSilentTooLong}));
  ASSERT_EQ(dialogsUI.shown.size(), 1u);
  EXPECT_EQ(dialogsUI.shown[0].text, "Проверка работы службы");
  ASSERT_EQ(checks.size(), 1u);
  // The need carries the runtime mark, unlike the start-up need, whose Runtime is false.
  EXPECT_TRUE(checks[0].Runtime);
  EXPECT_FALSE(state.runtimeValidationPromptBusy.load());
}

TEST_F(PromptsFixture, SilentPollsCountOnlyInARowAndNotWhileATaskRuns) {
  ValidationPrompts p(deps(), state, dialogs);
  p.maybeOfferRuntimeValidation(apiSilent());
  p.maybeOfferRuntimeValidation(apiSilent());
  busy = 1;
  p.maybeOfferRuntimeValidation(apiSilent());
  // A busy task makes the offer return before counting, so the 2 is kept and not reset.
  EXPECT_EQ(state.serviceAPISilentPolls.load(), 2) << "skipped";
  busy = 0;
  GUIStatusSnapshot stopped = apiSilent();
  // A stopped service is expected to be silent, so the count falls from 2 to 0.
  stopped.ServiceInfo.State = "Stopped";
  p.maybeOfferRuntimeValidation(stopped);
  EXPECT_EQ(state.serviceAPISilentPolls.load(), 0);
  state.startupValidationPending = true;
  offerSilentService(p);
  EXPECT_EQ(state.serviceAPISilentPolls.load(), 0) << "the start-up check is under way";
  EXPECT_TRUE(trayNeeds.empty());
}

TEST_F(PromptsFixture, TheSameReasonsAreNotOfferedAgainFor30MinutesUnlessAHealthySnapshotCameBetween) {
  ValidationPrompts p(deps(), state, dialogs);
  offerSilentService(p);
  ui.advance(300ms);
  ui.runPosted();
  ASSERT_EQ(dialogsUI.shown.size(), 1u);
  EXPECT_EQ(log.back(), "Исправление текущей проблемы отложено пользователем");

  // The count goes on from 3 to 4 and the need still stands; the matching signature alone stops
  // the prompt.
  p.maybeOfferRuntimeValidation(apiSilent());
  clock.advance(29min + 59s);
  p.maybeOfferRuntimeValidation(apiSilent());
  EXPECT_EQ(ui.pendingTimers(), 0u) << "within 30 minutes";
  clock.advance(1s);
  // The sixth silent poll in a row: one call is enough here, since no healthy snapshot has reset
  // the count.
  p.maybeOfferRuntimeValidation(apiSilent());
  EXPECT_EQ(ui.pendingTimers(), 1u) << "30 minutes later";
  ui.advance(300ms);
  ui.runPosted();
  EXPECT_EQ(dialogsUI.shown.size(), 2u);

  p.maybeOfferRuntimeValidation(completeHealthy());
  EXPECT_FALSE(trayNeeds.back().Required) << "the tray hears the all-clear";
  // The personal online start belongs to the all-clear branch and needs a visible window, which
  // this test has.
  EXPECT_EQ(onlineStarts, 1);
  EXPECT_TRUE(state.lastValidationPrompt.signature.empty());
  // The healthy snapshot also reset the count, so three silent polls are needed before the need
  // returns.
  offerSilentService(p);
  EXPECT_EQ(ui.pendingTimers(), 1u) << "offered again at once";
}

TEST_F(PromptsFixture, HiddenInTheTrayTheOfferOnlyTellsTheTray) {
  visible = false;
  ValidationPrompts p(deps(), state, dialogs);
  offerSilentService(p);
  // The first two polls raise no need, so the tray hears of the third alone.
  EXPECT_EQ(trayNeeds.size(), 1u);
  EXPECT_EQ(ui.pendingTimers(), 0u);
  // The hidden window ends the offer before the flag is taken; otherwise no later step would
  // release it.
  EXPECT_FALSE(state.runtimeValidationPromptBusy.load());
}

TEST_F(PromptsFixture, AProblemGoneBeforeTheTimerReleasesTheFlagWithoutADialog) {
  ValidationPrompts p(deps(), state, dialogs);
  offerSilentService(p);
  // Arrives with the timer pending and replaces the stored need with an empty one, which the
  // posted step then finds.
  p.maybeOfferRuntimeValidation(completeHealthy());
  ui.advance(300ms);
  ui.runPosted();
  EXPECT_TRUE(dialogsUI.shown.empty());
  EXPECT_FALSE(state.runtimeValidationPromptBusy.load());
}

TEST_F(PromptsFixture, AnOpenRuntimeDialogClosedByRecoveryIsLogged) {
  ValidationPrompts p(deps(), state, dialogs);
  offerSilentService(p);
  ui.advance(300ms);
  // Accepting on purpose shows that recovery overrides the answer: the dialog returns, yet no
  // check starts.
  dialogsUI.answer = kValidationDialogAccept;
  // Runs while the dialog is open, as a snapshot rendered at that moment would, and lets the offer
  // refresh the dialog with a healthy state.
  dialogsUI.whileOpen = [&](testing::ScriptedDialogs::OpenDialog&) {
    p.maybeOfferRuntimeValidation(completeHealthy());
  };
  ui.runPosted();
  EXPECT_EQ(log.back(), "Служба восстановилась автоматически; устаревший запрос исправления закрыт");
  EXPECT_TRUE(checks.empty());
}

}  // namespace validation_prompts_test
}  // namespace vk
