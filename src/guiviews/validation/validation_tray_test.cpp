// The tray notice over a fake icon: tooltip, menu entry and one balloon per new set of reasons,
// the cut at 240 code points, and what a click on the balloon or the entry opens.
#include "guiviews/validation/validation_tray.h"

#include <gtest/gtest.h>

#include <memory>

#include "base/text.h"
#include "support/fake_validation_flow.h"
#include "support/fake_window_shell.h"

namespace vk {
namespace validation_tray_test {

// Keeps warning balloons and plain ones in separate lists, so that a test can tell which kind was
// raised. The tooltip starts as "made", which equals neither tooltip constant, so a match proves
// that the notice set it.
class RecordingTray final : public TrayIconView {
 public:
  void showBalloon(const std::string& title, const std::string& text) override { plain.push_back(title + "|" + text); }
  void showWarningBalloon(const std::string& title, const std::string& text) override {
    warnings.push_back({title, text});
  }
  void setToolTip(const std::string& text) override { toolTip = text; }
  void setValidationEnabled(bool on) override { entryEnabled = on; }
  bool validationEnabled() const override { return entryEnabled; }
  void remove() override {}

  std::vector<std::pair<std::string, std::string>> warnings;
  std::vector<std::string> plain;
  std::string toolTip = "made";
  bool entryEnabled = false;
};

// Required is not set here: the tests rely on addReason for that. The order of the reasons matters
// to the caller, because the balloon shows the first one.
StartupValidationNeed trayNeed(std::vector<std::string> reasons, bool runtime = false) {
  StartupValidationNeed n;
  for (const std::string& r : reasons) n.addReason(r);
  n.Runtime = runtime;
  return n;
}

// Spelled out again instead of being taken from the code under test, so that a change of the
// wording fails here. With its line break it is 42 code points long.
constexpr const char* kOpenLine = "\nОткройте окно для проверки и исправления.";

// The letter takes two bytes in UTF-8, so a limit or a cut counted in bytes would give another
// result than one counted in code points.
std::string cyrillic(std::size_t runes) {
  std::string s;
  for (std::size_t i = 0; i < runes; ++i) s += "ж";
  return s;
}

TEST(TrayValidationBalloonText, CutsOnlyPast240CodePoints) {
  const std::size_t suffix = runeCount(kOpenLine);
  EXPECT_EQ(trayValidationBalloonText("Сбой."), std::string("Сбой.") + kOpenLine);
  // 240 - 42 leaves 198 letters, which together with the suffix reach the limit exactly; the 199th
  // letter below makes 241 and brings the cut to 175.
  const std::string fits = cyrillic(240 - suffix);
  EXPECT_EQ(trayValidationBalloonText(fits), fits + kOpenLine) << "exactly 240 is shown whole";
  EXPECT_EQ(trayValidationBalloonText(fits + "ж"), cyrillic(175) + "…" + kOpenLine) << "241 is cut";
  EXPECT_EQ(trayValidationBalloonText(cyrillic(300)), cyrillic(175) + "…" + kOpenLine);
}

// The window's step and the flow's steps go into one list, flow.calls, so that a test can compare
// their order. The declaration order matters: busy, accept and calls refer to fields of flow, and
// notice takes references to shell, flow and state, so it comes last.
struct TrayFixture : ::testing::Test {
  TrayFixture() {
    shell.icon = tray.get();
    shell.onShowFromTray = [this] { calls.push_back("show window"); };
    // Runs while the runtime dialog would be open, the moment at which the prompt flag has to be
    // held.
    flow.onRuntimeDialog = [this] { EXPECT_TRUE(state.runtimeValidationPromptBusy.load()); };
  }
  // The shell was given a plain pointer to the icon, so it is cleared together with the object;
  // otherwise it would dangle.
  void dropTray() {
    tray.reset();
    shell.icon = nullptr;
  }
  std::unique_ptr<RecordingTray> tray = std::make_unique<RecordingTray>();
  testing::FakeWindowShell shell;
  testing::FakeValidationFlow flow;
  int& busy = flow.busy;
  bool& accept = flow.acceptStartup;
  std::vector<std::string>& calls = flow.calls;
  ValidationState state;
  TrayValidationNotice notice{{.shell = shell, .flow = flow}, state};
};

TEST_F(TrayFixture, OneBalloonPerNewSetOfReasonsInAnyOrder) {
  notice.notifyTrayValidation(trayNeed({"Первая.", "Вторая."}));
  EXPECT_EQ(tray->toolTip, kTrayValidationToolTip);
  EXPECT_TRUE(tray->entryEnabled);
  ASSERT_EQ(tray->warnings.size(), 1u);
  EXPECT_EQ(tray->warnings[0].first, "Vardelkin: требуется участие");
  EXPECT_EQ(tray->warnings[0].second, std::string("Первая.") + kOpenLine);

  // The front reason is now a different one, yet no balloon follows: the signature depends on the
  // set of reasons and not on their order.
  notice.notifyTrayValidation(trayNeed({"Вторая.", "Первая."}));
  EXPECT_EQ(tray->warnings.size(), 1u) << "same reasons, other order";

  notice.notifyTrayValidation(trayNeed({"Третья.", "Первая.", "Вторая."}));
  ASSERT_EQ(tray->warnings.size(), 2u);
  EXPECT_EQ(tray->warnings[1].second, std::string("Третья.") + kOpenLine);
  EXPECT_TRUE(tray->plain.empty()) << "always the warning balloon";
}

TEST_F(TrayFixture, TheZeroNeedRestoresTheIconAndForgetsTheSignature) {
  notice.notifyTrayValidation(trayNeed({"Первая."}));
  // The default need is not required, so the signature is cleared with the tooltip and the entry.
  // Without that, the repeated reason below would leave the count at 1.
  notice.notifyTrayValidation(StartupValidationNeed{});
  EXPECT_EQ(tray->toolTip, kTrayDefaultToolTip);
  EXPECT_FALSE(tray->entryEnabled);
  EXPECT_FALSE(notice.trayValidationNeed().Required);
  notice.notifyTrayValidation(trayNeed({"Первая."}));
  EXPECT_EQ(tray->warnings.size(), 2u) << "the problem came back";
}

// A missing icon ends the call only after the need is stored, so the getter still reports it.
TEST_F(TrayFixture, WithoutATrayTheNeedIsStillKept) {
  dropTray();
  notice.notifyTrayValidation(trayNeed({"Первая."}, true));
  EXPECT_TRUE(notice.trayValidationNeed().Required);
  EXPECT_TRUE(notice.trayValidationNeed().Runtime);
}

// Goes through the ways out in the order of the code: nothing required, a busy task, a declined
// dialog, an accepted one followed by its check, and the runtime dialog, which has no check after
// it. The window is shown each time. The list is cleared between clicks, so that each comparison
// covers one click.
TEST_F(TrayFixture, OpeningShowsTheWindowAndTheDialogOfTheNeed) {
  notice.openTrayValidation();
  EXPECT_EQ(calls, std::vector<std::string>{"show window"}) << "nothing required";

  calls.clear();
  notice.notifyTrayValidation(trayNeed({"Первая."}));
  busy = 1;
  notice.openTrayValidation();
  EXPECT_EQ(calls, std::vector<std::string>{"show window"}) << "a background task runs";

  calls.clear();
  busy = 0;
  notice.openTrayValidation();
  EXPECT_EQ(calls, (std::vector<std::string>{"show window", "startup dialog Первая."})) << "declined";

  calls.clear();
  accept = true;
  // The dialog can open a second time only because the declined one gave the prompt flag back.
  notice.openTrayValidation();
  EXPECT_EQ(calls, (std::vector<std::string>{"show window", "startup dialog Первая.", "check Первая."}));
  EXPECT_FALSE(state.runtimeValidationPromptBusy.load());

  calls.clear();
  notice.notifyTrayValidation(trayNeed({"Сбой."}, true));
  notice.openTrayValidation();
  EXPECT_EQ(calls, (std::vector<std::string>{"show window", "runtime dialog"}));
  EXPECT_FALSE(state.runtimeValidationPromptBusy.load()) << "released";
}

// The test takes the flag itself, as another prompt would. The notice creates its releasing guard
// only after a successful take, so a refused click must leave the flag set.
TEST_F(TrayFixture, APromptAlreadyShowingKeepsTheTrayFromOpeningAnother) {
  notice.notifyTrayValidation(trayNeed({"Сбой."}, true));
  ASSERT_TRUE(state.takePromptBusy());
  notice.openTrayValidation();
  EXPECT_EQ(calls, std::vector<std::string>{"show window"});
  EXPECT_TRUE(state.runtimeValidationPromptBusy.load()) << "not released by one that did not take it";
}

}  // namespace validation_tray_test
}  // namespace vk
