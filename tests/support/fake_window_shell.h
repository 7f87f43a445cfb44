// The toolkit's shell as the flows' tests hold it: it counts the exits asked for and answers
// from fields the test sets.
#pragma once

#include <functional>

#include "guiviews/framework/window_shell_port.h"

namespace vk::testing {

class FakeWindowShell : public WindowShellPort {
 public:
  void requestGUIExit() override {
    ++exits;
    if (onExit) onExit();
  }
  bool mainWindowVisible() const override { return visible; }
  TrayIconView* trayIcon() const override { return tray; }
  void showMainWindowFromTray() override { ++shownFromTray; }

  bool visible = true;
  // Null: no tray icon.
  TrayIconView* tray = nullptr;
  // Set: called after each exit is counted.
  std::function<void()> onExit;
  int exits = 0;
  int shownFromTray = 0;
};

}  // namespace vk::testing
