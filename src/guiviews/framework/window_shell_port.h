// The toolkit's shell as the window's flows reach it: the GUI's exit, whether the main window
// exists and shows, the notification-area icon and the way back from it. Each toolkit's shell
// implements it.
#pragma once

#include "guiviews/framework/tray_view.h"

namespace vk {

class WindowShellPort {
 public:
  virtual ~WindowShellPort() = default;
  // Ends the GUI once.
  virtual void requestGUIExit() = 0;
  // Once the exit was asked for, nothing new is shown.
  virtual bool guiExiting() const = 0;
  virtual bool mainWindowExists() const = 0;
  virtual bool mainWindowVisible() const = 0;
  // Null while there is none.
  virtual TrayIconView* trayIcon() const = 0;
  virtual void showMainWindowFromTray() = 0;
};

}  // namespace vk
