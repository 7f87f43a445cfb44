/*
 * Checks the routing of control notifications on a real window with a button and an edit. The
 * fixture registers counting handlers, and the tests cause changes both as the program and as a
 * user would, then compare the counts. SendMessageW to a control of the same thread returns after
 * its handler has run, so some counts are checked without pumping; where messages are pumped
 * first, a late notification would show up too.
 */
#include "gui/win32/control_commands.h"

#include <gtest/gtest.h>

#include "gui/win32/message_loop.h"
#include "gui/win32/test_window_win32.h"
#include "platform/win32/wide.h"

namespace vk::gui::win32 {
namespace {

using testing::clickable;
using testing::TestWindow;

class ControlCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    w.commands.on(testing::kButtonID, BN_CLICKED, [this] { ++clicks; });
    w.commands.on(testing::kEditID, EN_CHANGE, [this] { ++changes; });
    // Works off what the window's creation left queued, before a test starts to count.
    ASSERT_TRUE(pumpMessagesUntilIdle());
  }

  TestWindow w;
  int clicks = 0;
  int changes = 0;
};

TEST_F(ControlCommandsTest, ControlsAreFoundByIDWithTheirCyrillicTexts) {
  ASSERT_NE(w.window, nullptr);
  EXPECT_EQ(GetDlgItem(w.window, testing::kButtonID), w.button);
  EXPECT_EQ(GetDlgItem(w.window, testing::kEditID), w.edit);
  EXPECT_EQ(controlText(w.button), "Запустить прокси");
  EXPECT_EQ(controlText(w.edit), "Личные домены: пример.рф");
  EXPECT_EQ(controlText(w.window), "Vardelkin — тест");
  EXPECT_EQ(GetDpiForWindow(w.window), testing::expectedDPI());
}

TEST_F(ControlCommandsTest, AClickOnAnEnabledButtonRunsItsHandlerOnce) {
  ASSERT_TRUE(clickable(w.button));
  // BM_CLICK reaches a covered button as well, which is why clickable is asserted first.
  SendMessageW(w.button, BM_CLICK, 0, 0);
  ASSERT_TRUE(pumpMessagesUntilIdle());
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(changes, 0);
}

TEST_F(ControlCommandsTest, ADisabledButtonRunsNoHandler) {
  EnableWindow(w.button, FALSE);
  SendMessageW(w.button, BM_CLICK, 0, 0);
  ASSERT_TRUE(pumpMessagesUntilIdle());
  EXPECT_EQ(clicks, 0);
  EnableWindow(w.button, TRUE);
  // The same click now counts, which shows that the zero above came from the disabled state and
  // not from a missing handler.
  SendMessageW(w.button, BM_CLICK, 0, 0);
  EXPECT_EQ(clicks, 1);
}

TEST_F(ControlCommandsTest, AProgrammaticTextChangeRunsNoHandlerAndTypingDoes) {
  ASSERT_TRUE(setControlText(w.edit, "Общий список: ещё.рф"));
  ASSERT_TRUE(pumpMessagesUntilIdle());
  EXPECT_EQ(controlText(w.edit), "Общий список: ещё.рф");
  EXPECT_EQ(changes, 0);

  // Without the guard the edit notifies a change of the program's own.
  SetWindowTextW(w.edit, L"без защиты");
  EXPECT_EQ(changes, 1);

  SetFocus(w.edit);
  // Selects the whole text, so the first typed letter replaces it instead of being added to it.
  SendMessageW(w.edit, EM_SETSEL, 0, -1);
  for (wchar_t c : std::wstring(L"ёж")) SendMessageW(w.edit, WM_CHAR, c, 1);
  ASSERT_TRUE(pumpMessagesUntilIdle());
  EXPECT_EQ(controlText(w.edit), "ёж");
  // One change from the bare SetWindowTextW and one for each of the two typed letters: 1 + 2 = 3.
  EXPECT_EQ(changes, 3);
}

TEST_F(ControlCommandsTest, AProgrammaticCheckRunsNoHandler) {
  HWND box = CreateWindowExW(0, L"BUTTON", L"Закрывать в трей", WS_CHILD | WS_VISIBLE | BS_AUTOCHECKBOX, 12, 90, 200,
                             24, w.window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(103)), nullptr, nullptr);
  int toggles = 0;
  w.commands.on(103, BN_CLICKED, [&toggles] { ++toggles; });
  setControlChecked(box, true);
  ASSERT_TRUE(pumpMessagesUntilIdle());
  EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_CHECKED);
  EXPECT_EQ(toggles, 0);
  // An automatic check box flips itself on a click: the tick set above is cleared, and this one
  // user action is counted.
  SendMessageW(box, BM_CLICK, 0, 0);
  EXPECT_EQ(SendMessageW(box, BM_GETCHECK, 0, 0), BST_UNCHECKED);
  EXPECT_EQ(toggles, 1);
}

TEST_F(ControlCommandsTest, GuardsNestAndEndWithTheirScope) {
  {
    ProgrammaticChange outer(w.edit);
    {
      ProgrammaticChange inner(w.edit);
      EXPECT_TRUE(ProgrammaticChange::active(w.edit));
    }
    // The inner guard removed one of the two entries for the edit, so the outer one still marks
    // it.
    EXPECT_TRUE(ProgrammaticChange::active(w.edit));
    EXPECT_FALSE(ProgrammaticChange::active(w.button));
  }
  EXPECT_FALSE(ProgrammaticChange::active(w.edit));
  SetWindowTextW(w.edit, L"снова слышно");
  EXPECT_EQ(changes, 1);
}

TEST_F(ControlCommandsTest, AHandlerMayReplaceItselfWhileItRuns) {
  w.commands.on(testing::kButtonID, BN_CLICKED, [this] {
    ++clicks;
    // Assigning the new handler destroys the stored one during its own call; dispatch runs a copy,
    // so the running lambda stays valid.
    w.commands.on(testing::kButtonID, BN_CLICKED, [this] { clicks += 10; });
  });
  SendMessageW(w.button, BM_CLICK, 0, 0);
  SendMessageW(w.button, BM_CLICK, 0, 0);
  // The first click adds 1 and the second, through the replacement, 10. Without the replacement
  // the sum would be 2.
  EXPECT_EQ(clicks, 11);
}

}  // namespace
}  // namespace vk::gui::win32
