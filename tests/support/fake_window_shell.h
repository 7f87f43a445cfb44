// The toolkit's shell as the flows' tests hold it: a main window that exists and shows, a GUI
// that is not exiting and no tray icon unless the test says otherwise; exits and showings from
// the tray are counted.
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
  bool guiExiting() const override { return exiting; }
  bool mainWindowExists() const override { return windowExists; }
  bool mainWindowVisible() const override { return windowVisible; }
  TrayIconView* trayIcon() const override { return icon; }
  void showMainWindowFromTray() override {
    ++windowShown;
    if (onShowFromTray) onShowFromTray();
  }

  bool windowExists = true, windowVisible = true, exiting = false;
  TrayIconView* icon = nullptr;
  // Set: called after each exit is counted.
  std::function<void()> onExit;
  // Set: runs on every showing from the tray, after the count.
  std::function<void()> onShowFromTray;
  int exits = 0, windowShown = 0;
};

}  // namespace vk::testing
