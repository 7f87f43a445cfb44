// The main window by keyboard, under wine at the prefix's DPI: Tab and Shift+Tab walk the shown,
// enabled controls of each layout and page in reading order, and round. The dialogs:
// win32_prompts_test.
#include <gtest/gtest.h>

#include <algorithm>

#include "gui/win32/test_keyboard_win32.h"
#include "gui/win32/test_main_window_win32.h"

namespace vk::gui::win32 {
namespace {

using MainWindowKeyboardTest = testing::BuiltMainWindow;

TEST_F(MainWindowKeyboardTest, TabWalksTheSimpleLayoutAndEveryAdvancedPage) {
  {
    SCOPED_TRACE("simple");
    SetFocus(window->hwnd());
    testing::pressTab(window->hwnd(), false);
    EXPECT_NE(GetFocus(), window->hwnd()) << "the first Tab reaches a control";
    testing::expectTabWalksEveryControl(window->hwnd());
  }
  switchLayout(true);
  const Win32Control& pages = *tabControls().front();
  for (int page = 0; page < static_cast<int>(pages.children.size()); ++page) {
    SCOPED_TRACE(pages.children[static_cast<std::size_t>(page)]->node->text);
    choosePage(pages, page);
    testing::expectTabWalksEveryControl(window->hwnd());
  }
}

TEST_F(MainWindowKeyboardTest, TheWalkSkipsDisabledAndHiddenControlsAndArrowsChooseTheTabsPage) {
  switchLayout(true);
  const Win32Control& pages = *tabControls().front();
  choosePage(pages, 0);
  const std::string start = simpleTabSlots().startButton;
  window->slot(start)->setEnabled(false);
  ASSERT_TRUE(pumpMessagesUntilIdle());
  testing::expectTabWalksEveryControl(window->hwnd());
  for (int i = 0; i < 200 && GetFocus() != window->control(start); ++i) testing::pressTab(window->hwnd(), false);
  EXPECT_NE(GetFocus(), window->control(start));
  // On the tabs, the right arrow shows the next page.
  SetFocus(pages.hwnd);
  PostMessageW(pages.hwnd, WM_KEYDOWN, VK_RIGHT, 0);
  ASSERT_TRUE(pumpMessagesUntilIdle());
  EXPECT_EQ(pages.currentPage, 1);
  EXPECT_TRUE(IsWindowVisible(window->control(simpleTabSlots().startButton)) == FALSE);
}

TEST_F(MainWindowKeyboardTest, AButtonDisabledWithTheFocusHandsItToTheNextButtonAndTabGoesOn) {
  const SimpleModeSlots simple = simpleLayoutSlots();
  for (const std::string& name : {simple.startButton, simple.stopButton}) window->slot(name)->setEnabled(true);
  ASSERT_TRUE(pumpMessagesUntilIdle());
  HWND start = window->control(simple.startButton), stop = window->control(simple.stopButton);
  SetFocus(start);
  // The start a keyboard user runs disables its own button, and the stop one for a while.
  window->slot(simple.stopButton)->setEnabled(false);
  window->slot(simple.startButton)->setEnabled(false);
  ASSERT_TRUE(pumpMessagesUntilIdle());
  HWND now = GetFocus();
  ASSERT_NE(now, nullptr) << "the window is left with no focus";
  EXPECT_EQ(controlText(now), "Проверить") << "the next control that takes the keyboard";
  EXPECT_TRUE(IsWindowEnabled(now) && IsWindowVisible(now));
  window->slot(simple.stopButton)->setEnabled(true);
  ASSERT_TRUE(pumpMessagesUntilIdle());
  testing::pressTab(window->hwnd(), true);
  EXPECT_EQ(GetFocus(), stop) << "Shift+Tab goes back to the stop button once it is enabled";
}

// A start's task keeps its button disabled while it runs: once it ends the keyboard is back on
// it, unless the user moved it meanwhile.
TEST_F(MainWindowKeyboardTest, TheButtonThatStartedATaskTakesTheKeyboardBackWhenEnabledAgain) {
  const std::string start = simpleLayoutSlots().startButton;
  for (const bool userMoved : {false, true}) {
    SCOPED_TRACE(userMoved ? "the user moved on" : "left where it was handed");
    window->slot(start)->setEnabled(true);
    ASSERT_TRUE(pumpMessagesUntilIdle());
    SetFocus(window->control(start));
    window->slot(start)->setEnabled(false);
    ASSERT_TRUE(pumpMessagesUntilIdle());
    ASSERT_NE(GetFocus(), window->control(start));
    if (userMoved) testing::pressTab(window->hwnd(), false);
    HWND moved = GetFocus();
    window->slot(start)->setEnabled(true);
    ASSERT_TRUE(pumpMessagesUntilIdle());
    EXPECT_EQ(GetFocus(), userMoved ? moved : window->control(start)) << controlText(GetFocus());
  }
}

TEST_F(MainWindowKeyboardTest, TabReachesAControlWhenNoControlHasTheFocus) {
  SetFocus(nullptr);
  ASSERT_TRUE(pumpMessagesUntilIdle());
  ASSERT_EQ(GetFocus(), nullptr);
  testing::pressTab(window->hwnd(), false);
  EXPECT_NE(GetFocus(), nullptr);
}

// As in a Windows dialog: Enter presses the focused button, and in the domain's line runs its
// test; Ctrl+Tab, Ctrl+Shift+Tab and Ctrl+PgDn/PgUp turn the pages of the tabs holding the focus.
TEST_F(MainWindowKeyboardTest, EnterPressesTheFocusedButtonAndCtrlTabTurnsThePages) {
  const std::string start = simpleLayoutSlots().startButton;
  window->slot(start)->setEnabled(true);
  ASSERT_TRUE(pumpMessagesUntilIdle());
  SetFocus(window->control(start));
  ran.clear();
  testing::pressKey(window->hwnd(), VK_RETURN);
  EXPECT_EQ(ran, std::vector<std::string>{findNamed(description, start)->action});

  switchLayout(true);
  HWND domain = window->control("dnsTestDomainEdit");
  // The outer tabs, then the inner ones of the page that holds the domain's line.
  const auto holds = [domain](const auto& self, const Win32Control& c) -> bool {
    return c.hwnd == domain || std::any_of(c.children.begin(), c.children.end(),
                                           [&](const Win32Control* child) { return self(self, *child); });
  };
  std::vector<const Win32Control*> turned;
  for (const Win32Control* tabs : tabControls()) {
    for (int page = 0; page < static_cast<int>(tabs->children.size()); ++page) {
      if (!holds(holds, *tabs->children[static_cast<std::size_t>(page)])) continue;
      choosePage(*tabs, page);
      turned.push_back(tabs);
    }
  }
  ASSERT_TRUE(IsWindowVisible(domain));
  ASSERT_EQ(turned.size(), 2u);
  const Win32Control &outer = *turned.front(), &inner = *turned.back();
  SetFocus(domain);
  setControlText(domain, "example.com");
  ran.clear();
  testing::pressKey(window->hwnd(), VK_RETURN);
  EXPECT_EQ(ran, std::vector<std::string>{"testDNSDomainFromGUI"});

  const int innerPage = inner.currentPage, outerPage = outer.currentPage;
  const int innerPages = static_cast<int>(inner.children.size());
  testing::pressKey(window->hwnd(), VK_TAB, true);
  EXPECT_EQ(inner.currentPage, (innerPage + 1) % innerPages) << "Ctrl+Tab";
  EXPECT_EQ(outer.currentPage, outerPage);
  EXPECT_NE(GetFocus(), nullptr);
  EXPECT_TRUE(IsWindowVisible(GetFocus())) << "the focus stays on a control shown";
  testing::pressKey(window->hwnd(), VK_TAB, true, true);
  EXPECT_EQ(inner.currentPage, innerPage) << "Ctrl+Shift+Tab";
  SetFocus(outer.hwnd);
  testing::pressKey(window->hwnd(), VK_NEXT, true);
  EXPECT_EQ(outer.currentPage, (outerPage + 1) % static_cast<int>(outer.children.size())) << "Ctrl+PgDn";
  testing::pressKey(window->hwnd(), VK_PRIOR, true);
  EXPECT_EQ(outer.currentPage, outerPage) << "Ctrl+PgUp";
  EXPECT_TRUE(IsWindowVisible(domain));
}

}  // namespace
}  // namespace vk::gui::win32
