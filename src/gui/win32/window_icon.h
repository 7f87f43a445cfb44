// The main window's icon, taken from the executable's icon resources and applied both ways:
// through the window (WM_SETICON) and through its class, then the frame refreshed so the
// taskbar button picks it up; applied again shortly after the window is shown, when the
// shell may have read the window before its icon was set.
#pragma once

#include <windows.h>

#include <array>
#include <chrono>
#include <string>

#include "guiviews/framework/ui_dispatch.h"

namespace vk::gui::win32 {

// The resource ids searched, in order; the first that loads is used (the executable's own
// group has id 1).
inline constexpr std::array<int, 18> kIconResourceIDs{1,  2,  3,  4,   5,   6,   7,   8,   9,
                                                      10, 11, 12, 101, 102, 103, 201, 202, 203};

// When the icon is applied again after the window is shown.
inline constexpr std::array<std::chrono::milliseconds, 3> kIconReapplyDelays{
    std::chrono::milliseconds(150), std::chrono::milliseconds(600), std::chrono::milliseconds(1500)};

// The icon of the resource at that size from this executable (shared: never destroyed), or null.
HICON loadEmbeddedIconHandle(int resourceID, int width, int height);

// The toolkit's own way, LoadIconW: the first id that loads and that the window takes as its
// large icon.
bool setToolkitEmbeddedIcon(HWND window);
// Both sizes from the first id of which either loads: the window's small icons (ICON_SMALL,
// ICON_SMALL2) and its class's small icon, its large icon and its class's icon.
bool applyEmbeddedIconWithWinAPI(HWND window);
// A frame change without moving, sizing, reordering or activating, then a redraw of the frame.
void nudgeWindowFrameForTaskbarIcon(HWND window);
// The three steps; logs the outcome when asked. True when either way applied the icon.
bool applyWindowIcon(HWND window, const std::string& reason, bool logIt);
// Applies the icon again, without logging, after each delay of kIconReapplyDelays: the delay
// runner waits, the dispatch brings the work to the GUI thread. The window must be attached to
// the dispatch; a window gone by then is left alone.
void scheduleIconReapplyAfterShow(HWND window, GUIDispatch& dispatch, DelayRunner& delay);

}  // namespace vk::gui::win32
