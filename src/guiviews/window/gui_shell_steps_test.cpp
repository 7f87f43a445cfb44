/*
 * Exercises the shell's steps without a toolkit: flags and URLs go in as plain values, and fake
 * slots show what the layout and check-box steps changed. Those two steps also run over an empty
 * set of slots, because a window may lack the parts they look for. The last test compares the
 * handler names of the flows with those in the window's description.
 */
#include "guiviews/window/gui_shell_steps.h"

#include <gtest/gtest.h>

#include <set>

#include "guiviews/framework/main_window_description.h"
#include "guiviews/window/gui_window_flows.h"
#include "support/fake_ui_slots.h"

namespace vk {
namespace {

using testing::FakeSlots;

TEST(GUIShellSteps, CloseBoxHidesOnlyWithTheSettingAndATrayAndLetsAnExitThrough) {
  struct Case {
    bool exiting, closeToTray, hasTray;
    CloseAction want;
  };
  // The first four rows are all combinations of setting and tray while the GUI is not exiting, and
  // only one of them hides. The last two show that exiting decides alone, with both other flags
  // set or both clear.
  for (const Case& c : {
           Case{false, true, true, CloseAction::hideToTray},
           Case{false, false, true, CloseAction::exit},
           Case{false, true, false, CloseAction::exit},
           Case{false, false, false, CloseAction::exit},
           Case{true, true, true, CloseAction::proceed},
           Case{true, false, false, CloseAction::proceed},
       }) {
    EXPECT_EQ(mainWindowCloseAction(c.exiting, c.closeToTray, c.hasTray), c.want)
        << c.exiting << c.closeToTray << c.hasTray;
  }
}

TEST(GUIShellSteps, TheExitIsClaimedOnce) {
  std::atomic<bool> exiting{false};
  EXPECT_TRUE(claimGUIExit(exiting));
  EXPECT_TRUE(exiting.load());
  // Fails because the first claim left the flag set, which keeps a repeated request from ending
  // the GUI twice.
  EXPECT_FALSE(claimGUIExit(exiting));
}

TEST(GUIShellSteps, OneLayoutBodyIsShownAtATime) {
  FakeSlots slots;
  auto& simple = slots.add("simpleModeBody", UIKind::column);
  auto& advanced = slots.add("advancedSplitter", UIKind::splitter);
  showLayoutBody(slots, true);
  EXPECT_FALSE(simple.visible());
  EXPECT_TRUE(advanced.visible());
  // Switched back as well: a slot that was never touched would keep its visibility and fail in one
  // of the two directions.
  showLayoutBody(slots, false);
  EXPECT_TRUE(simple.visible());
  EXPECT_FALSE(advanced.visible());
  FakeSlots none;
  showLayoutBody(none, true);  // a window without the bodies is left alone
}

TEST(GUIShellSteps, WithoutATrayTheCloseBoxExitsAndItsCheckBoxSaysSo) {
  FakeSlots slots;
  auto& box = slots.add("closeToTrayCheck", UIKind::checkBox);
  // The box and the flag both start on, so that the values checked below can only come from the
  // call.
  box.setChecked(true);
  std::atomic<bool> closeToTray{true};
  disableCloseToTray(slots, closeToTray);
  EXPECT_FALSE(closeToTray.load());
  EXPECT_FALSE(box.checked());
  EXPECT_FALSE(box.enabled());
  FakeSlots none;
  // Set again, since the first call cleared it; the flag has to drop without a check box too.
  closeToTray = true;
  disableCloseToTray(none, closeToTray);
  EXPECT_FALSE(closeToTray.load());
}

TEST(GUIShellSteps, OriginAndHostOfAURL) {
  struct Case {
    const char *url, *origin, *host;
  };
  // The rows cover a path, a port, a URL that ends after the host, and a text without a scheme,
  // where the search for the slash starts at 0 and "host/path" gives "host" for both.
  for (const Case& c : {
           Case{"https://rules.example.org/api/v1", "https://rules.example.org", "rules.example.org"},
           Case{"http://127.0.0.1:18080/", "http://127.0.0.1:18080", "127.0.0.1:18080"},
           Case{"https://host", "https://host", "host"},
           Case{"host/path", "host", "host"},
           Case{"", "", ""},
       }) {
    EXPECT_EQ(urlOrigin(c.url), c.origin) << c.url;
    EXPECT_EQ(urlHost(c.url), c.host) << c.url;
  }
}

TEST(GUIShellSteps, TheWindowStartsHiddenOnlyForTheTrayFlag) {
  GUIStartOptions options;
  options.settings.MinimizeToTray = false;
  options.personalRules = {"пример.рф"};
  EXPECT_FALSE(mainWindowInputs(options, "h").startHidden);
  // The setting stays off, so the argument alone makes the window start hidden.
  options.args = {"--tray"};
  const MainWindowInputs in = mainWindowInputs(options, "rules.example.org");
  EXPECT_TRUE(in.startHidden);
  EXPECT_FALSE(in.minimizeToTray);
  EXPECT_EQ(in.personalRules, options.personalRules);
  EXPECT_EQ(in.updateServerHost, "rules.example.org");
  // Searching backwards from position 0 can match only at the start, so this tests a prefix; the
  // rest of the title depends on buildLabel.
  EXPECT_EQ(in.title.rfind("Vardelkin ", 0), 0u);
}

// Each handler the flows take is named once, and each is a handler of the window.
TEST(GUIShellSteps, TheFlowsNameEachHandlerOnceAndOnlyTheWindowsOwn) {
  const std::vector<std::string>& names = GUIWindowFlows::actionNames();
  // The set drops duplicates, so equal sizes mean that no name occurs twice.
  const std::set<std::string> unique(names.begin(), names.end());
  EXPECT_EQ(unique.size(), names.size());
  const std::set<std::string> window = handlerNames(mainWindowDescription({}));
  // Checked in one direction only: the window may have handlers that the flows do not take.
  for (const std::string& name : unique) EXPECT_TRUE(window.contains(name)) << name;
}

}  // namespace
}  // namespace vk
