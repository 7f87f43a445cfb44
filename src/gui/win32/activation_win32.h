// Bringing the running GUI's window to the front when a second copy asks for it.
//
// Windows lets a process take the foreground only in some cases; the copy the user has just
// started is one, so it passes its right on before it signals the running GUI, and the running
// GUI, when still refused, joins the foreground window's input for the moment of the switch.
#pragma once

#include <windows.h>

namespace vk::gui::win32 {

// For the copy that is about to signal the running GUI: any process may take the foreground
// from this one. False when the system refused (this process has no right to pass on).
bool allowRunningCopyToTakeForeground();

// Restores the top-level window when minimized, shows it when hidden, activates it and makes it
// the foreground window. GUI thread of the window. True when it is the foreground window.
bool bringWindowToFront(HWND window);

}  // namespace vk::gui::win32
