// The real main window built as native controls in the test process, every action recording
// its name, shown and idle; with the moves a user makes on it.
#pragma once

#include <commctrl.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/config.h"
#include "gui/win32/message_loop.h"
#include "gui/win32/win32_window.h"
#include "guiviews/framework/main_window_description.h"

namespace vk::gui::win32::testing {

class BuiltMainWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    std::set<std::string> names;
    collectActions(description, names);
    for (const std::string& name : names) actions[name] = [this, name] { ran.push_back(name); };
    auto built = Win32Window::build(description, actions);
    ASSERT_TRUE(built) << built.error().message();
    window = std::move(*built);
    ShowWindow(window->hwnd(), SW_SHOWNORMAL);
    SetForegroundWindow(window->hwnd());
    ASSERT_TRUE(pumpMessagesUntilIdle());
  }

  static MainWindowInputs inputs() {
    MainWindowInputs in;
    in.title = "Vardelkin 15.13.35";
    in.config = normalizeConfigValues(defaultConfig());
    return in;
  }

  static void collectActions(const UINode& n, std::set<std::string>& out) {
    if (!n.action.empty()) out.insert(n.action);
    for (const UINode& c : n.children) collectActions(c, out);
  }

  // As the shell switches the layouts.
  void switchLayout(bool advanced) {
    window->slot("simpleModeBody")->setVisible(!advanced);
    window->slot("advancedSplitter")->setVisible(advanced);
    ASSERT_TRUE(pumpMessagesUntilIdle());
  }

  void resizeClient(UISize client) {
    RECT frame{0, 0, client.width, client.height};
    AdjustWindowRectExForDpi(&frame, static_cast<DWORD>(GetWindowLongPtrW(window->hwnd(), GWL_STYLE)), FALSE,
                             static_cast<DWORD>(GetWindowLongPtrW(window->hwnd(), GWL_EXSTYLE)),
                             static_cast<UINT>(window->dpi()));
    SetWindowPos(window->hwnd(), nullptr, 0, 0, frame.right - frame.left, frame.bottom - frame.top,
                 SWP_NOMOVE | SWP_NOZORDER);
    ASSERT_TRUE(pumpMessagesUntilIdle());
  }

  // Tab controls as built, in tree order.
  std::vector<const Win32Control*> tabControls() const {
    std::vector<const Win32Control*> out;
    collectTabs(window->rootControl(), out);
    return out;
  }

  // A page chosen as a click on its tab chooses it: the tab control tells the window.
  static void choosePage(const Win32Control& tabs, int index) {
    SendMessageW(tabs.hwnd, TCM_SETCURFOCUS, static_cast<WPARAM>(index), 0);
    ASSERT_EQ(SendMessageW(tabs.hwnd, TCM_GETCURSEL, 0, 0), index);
    ASSERT_TRUE(pumpMessagesUntilIdle());
  }

  const UINode description = mainWindowDescription(inputs());
  std::map<std::string, UIAction> actions;
  std::vector<std::string> ran;
  std::unique_ptr<Win32Window> window;

 private:
  static void collectTabs(const Win32Control& c, std::vector<const Win32Control*>& out) {
    if (c.node->kind == UIKind::tabs) out.push_back(&c);
    for (const Win32Control* child : c.children) collectTabs(*child, out);
  }
};

}  // namespace vk::gui::win32::testing
