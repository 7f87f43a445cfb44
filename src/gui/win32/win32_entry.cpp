#include "gui/win32/win32_entry.h"

#include "gui/win32/activation_win32.h"
#include "gui/win32/win32_shell.h"
#include "gui/win32/win32_snapshot.h"
#include "guiviews/window/gui_process.h"
#include "platform/console.h"

namespace vk::gui::win32 {

void runGUIProcess() {
  // A second copy's answer reaches the console it was started from, if any.
  platform::attachParentConsole();
  auto* shell = new Win32GUIShell;  // lives until the process ends
  // Started by the user, this copy may pass the foreground on to a running GUI it signals.
  runGUIProcessOf(*shell, &scheduleSnapshotsIfAsked, allowRunningCopyToTakeForeground);
}

}  // namespace vk::gui::win32
