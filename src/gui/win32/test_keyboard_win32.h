// The keyboard's way through a window, walked as a user walks it: Tab and Shift+Tab sent as the
// keyboard sends them, to the control with the focus, the shift key held for Shift+Tab.
#pragma once

#include <commctrl.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gui/win32/control_commands.h"
#include "gui/win32/message_loop.h"
#include "platform/win32/wide.h"

namespace vk::gui::win32::testing {

inline void holdKey(int key, int leftKey, bool down) {
  BYTE keys[256] = {};
  GetKeyboardState(keys);
  keys[key] = down ? 0x80 : 0;
  keys[leftKey] = down ? 0x80 : 0;
  SetKeyboardState(keys);
}
inline void holdShift(bool down) { holdKey(VK_SHIFT, VK_LSHIFT, down); }

// A key as the keyboard sends it to the control with the focus, Ctrl and Shift held as asked.
inline void pressKey(HWND top, WPARAM key, bool control = false, bool shift = false) {
  holdKey(VK_CONTROL, VK_LCONTROL, control);
  holdShift(shift);
  HWND focus = GetFocus();
  PostMessageW(focus != nullptr ? focus : top, WM_KEYDOWN, key, 0);
  EXPECT_TRUE(pumpMessagesUntilIdle());
  holdKey(VK_CONTROL, VK_LCONTROL, false);
  holdShift(false);
}

// While no control has the focus, the key comes to the active window as a system key.
inline void pressTab(HWND top, bool shift) {
  holdShift(shift);
  HWND focus = GetFocus();
  PostMessageW(focus != nullptr ? focus : top, focus != nullptr ? WM_KEYDOWN : WM_SYSKEYDOWN, VK_TAB, 0);
  EXPECT_TRUE(pumpMessagesUntilIdle());
  holdShift(false);
}

// The windows a user can put the keyboard on: shown, enabled, and of a kind that takes it.
inline std::vector<HWND> keyboardControls(HWND top) {
  struct Found {
    std::vector<HWND> controls;
  } found;
  EnumChildWindows(
      top,
      [](HWND h, LPARAM p) -> BOOL {
        if (!IsWindowVisible(h) || !IsWindowEnabled(h)) return TRUE;
        wchar_t cls[32] = {};
        GetClassNameW(h, cls, 32);
        const auto type = GetWindowLongPtrW(h, GWL_STYLE) & BS_TYPEMASK;
        const bool takes = lstrcmpiW(cls, L"EDIT") == 0 || lstrcmpiW(cls, L"LISTBOX") == 0 ||
                           lstrcmpiW(cls, WC_TABCONTROLW) == 0 ||
                           (lstrcmpiW(cls, L"BUTTON") == 0 && type != BS_GROUPBOX);
        if (takes) reinterpret_cast<Found*>(p)->controls.push_back(h);
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&found));
  return found.controls;
}

inline std::string nameOf(HWND h) {
  wchar_t cls[32] = {};
  GetClassNameW(h, cls, 32);
  return platform::win32::fromWide(cls) + " \"" + controlText(h) + "\"";
}

// b comes after a when read line by line, pane by pane: it lies right of a, below it, or inside
// it (a tab control's page after its tabs).
inline bool readAfter(HWND a, HWND b) {
  RECT ra{}, rb{};
  GetWindowRect(a, &ra);
  GetWindowRect(b, &rb);
  const bool inside = rb.left >= ra.left && rb.right <= ra.right && rb.top >= ra.top && rb.bottom <= ra.bottom;
  return rb.left >= ra.right || rb.top >= ra.bottom || inside;
}

// From the focus as it is, Tab walks every control that takes the keyboard once, in reading
// order, and comes round to where it began; Shift+Tab walks the same way back.
inline void expectTabWalksEveryControl(HWND top) {
  const std::vector<HWND> controls = keyboardControls(top);
  ASSERT_FALSE(controls.empty());
  std::vector<HWND> walk;
  for (std::size_t i = 0; i <= controls.size(); ++i) {
    pressTab(top, false);
    walk.push_back(GetFocus());
  }
  ASSERT_EQ(walk.back(), walk.front()) << "round the end to the first: " << nameOf(walk.back());
  walk.pop_back();
  std::vector<HWND> seen = walk, wanted = controls;
  std::sort(seen.begin(), seen.end());
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(seen, wanted) << "every control once, the first " << nameOf(walk.front());
  // Read in order all the way round, but for the one step from the last back to the first.
  std::size_t turns = 0;
  for (std::size_t i = 0; i < walk.size(); ++i) {
    HWND a = walk[i], b = walk[(i + 1) % walk.size()];
    if (!readAfter(a, b)) ++turns;
  }
  EXPECT_EQ(turns, 1u) << "the way turns back only from the last control to the first";
  // Back, from the first: the same controls the other way round.
  SetFocus(walk.front());
  std::vector<HWND> back;
  for (std::size_t i = 0; i < walk.size(); ++i) {
    pressTab(top, true);
    back.push_back(GetFocus());
  }
  std::vector<HWND> reversed(walk.rbegin(), walk.rend() - 1);
  reversed.push_back(walk.front());
  EXPECT_EQ(back, reversed);
}

}  // namespace vk::gui::win32::testing
