// The joined validation prompts: the tray, the dialogs, the offer and the check reach each other
// through the one object the window holds.
#include "guiviews/validation/validation_gui.h"

#include <gtest/gtest.h>

#include "support/fake_clock.h"
#include "support/fake_control_check_steps.h"
#include "support/fake_startup_queries.h"
#include "support/fake_status_ports.h"
#include "support/fake_validation_flow.h"
#include "support/fake_window_shell.h"
#include "support/manual_ui.h"
#include "support/scripted_dialogs.h"
#include "support/status_snapshots.h"

namespace vk {
namespace validation_gui_test {

// Records instead of drawing: balloons are counted, and the validation entry just keeps the last
// value it was given.
class CountingTray final : public TrayIconView {
 public:
  void showBalloon(const std::string&, const std::string&) override { ++balloons; }
  void setValidationEnabled(bool on) override { entry = on; }
  bool validationEnabled() const override { return entry; }
  void remove() override {}
  int balloons = 0;
  bool entry = false;
};

// Follows one need from the snapshots to the queued check: the hidden window gets a tray notice,
// opening it shows the window, and the accepted dialog starts the check.
TEST(GUIValidation, ARuntimeNeedReachesTheTrayAndItsClickRunsTheCheck) {
  testing::ManualUI ui;
  testing::FakeClock clock;
  GUIDispatch dispatch;
  dispatch.attachMainWindow(ui);
  // The test's own thread plays the GUI thread.
  dispatch.setGUIThread(std::this_thread::get_id());
  testing::ScriptedDialogs prompts;
  // The answer is set beforehand, because the dialog is shown and answered inside
  // openTrayValidation().
  prompts.answer = kValidationDialogAccept;
  CountingTray trayIcon;
  testing::FakeWindowShell shell;
  // Hidden at first, so the offer has to take the tray path and leave the list of shown dialogs
  // empty.
  shell.windowVisible = false;
  shell.icon = &trayIcon;
  shell.onShowFromTray = [&] { shell.windowVisible = true; };
  std::vector<std::string> log;
  std::vector<std::function<void()>> chains;
  // startThread only stores the body. The check is thus queued but not run, and its effects stop
  // at the preparation status.
  GUITasks tasks{GUITaskHooks{.log = [](const std::string&) {},
                              .setTasksLabel = [](const std::string&) {},
                              .setButtonsBusy = [] {},
                              .requestStatusRefresh = [](bool) {},
                              .startThread = [&](std::function<void()> body) { chains.push_back(std::move(body)); }}};

  testing::FakeStartupQueries queries;
  testing::FakeGatewayCheck gateway;
  testing::FakeServiceStatus status;
  testing::FakeControlCheckSteps steps;
  // Only its window side is reached.
  testing::FakeValidationFlow window;
  GUIValidation validation(
      {.dispatch = &dispatch,
       .delays = &ui,
       .clock = &clock,
       .prompts = prompts,
       .shell = shell,
       .log = [&](const std::string& line) { log.push_back(line); },
       .window = window,
       .queries = queries,
       .controlCheck = {.tasks = &tasks, .dispatch = &dispatch, .gateway = gateway, .status = status, .steps = steps}});

  GUIStatusSnapshot silent = testing::healthyStatusSnapshot();
  // With these answers off, a silent API beside a running service is the one reason the runtime
  // verdict can give.
  silent.APIOK = silent.DNSOK = silent.ProxyOK = silent.AppOK = silent.RecoveryOK = false;
  // The silent API becomes a reason at the third poll in a row; two would leave the tray
  // untouched.
  for (int i = 0; i < 3; ++i) validation.prompts.maybeOfferRuntimeValidation(silent);
  EXPECT_TRUE(trayIcon.entry);
  // One balloon for the whole run of snapshots.
  EXPECT_EQ(trayIcon.balloons, 1);
  EXPECT_TRUE(prompts.shown.empty()) << "hidden in the tray";

  validation.tray.openTrayValidation();
  EXPECT_TRUE(shell.windowVisible);
  ASSERT_EQ(prompts.shown.size(), 1u);
  EXPECT_EQ(prompts.shown[0].text, "Проверка работы службы");
  EXPECT_EQ(steps.statuses, std::vector<std::string>{"Подготовка контрольной проверки…"});
  EXPECT_EQ(chains.size(), 1u) << "the check is queued";
  // The prompt must have given up its busy flag by now, although the queued check has not run.
  EXPECT_FALSE(validation.state.runtimeValidationPromptBusy.load());
}

}  // namespace validation_gui_test
}  // namespace vk
