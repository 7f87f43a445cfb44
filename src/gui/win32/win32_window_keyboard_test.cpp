// The main window by keyboard, under wine at the prefix's DPI: Tab and Shift+Tab walk the shown,
// enabled controls of each layout and page in reading order, and round. The dialogs:
// win32_prompts_test.
#include <gtest/gtest.h>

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

}  // namespace
}  // namespace vk::gui::win32
