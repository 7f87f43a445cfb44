// Pictures of the main window for the documentation (guiviews/gui_snapshots.h): each is taken
// in the process once the window is laid out and has painted what the change asked (nothing is
// painted again for the picture), copied from the window's own device
// context (its frame included) into a bitmap and written as PNG. Wine's PrintWindow leaves the
// child controls out, so the pixels are read back instead of asking the window to print itself.
#pragma once

#include <windows.h>

#include <functional>
#include <string>

#include "base/result.h"
#include "guiviews/framework/png_writer.h"
#include "guiviews/window/gui_snapshots.h"

namespace vk::gui::win32 {

class Win32GUIShell;

// The window as it is now, its frame included, after its waiting painting is done.
Result<RGBImage> captureWindow(HWND window);

// Runs just before a picture is taken, the window as it will be in it.
using SnapshotObserver = std::function<void(const GUISnapshot&)>;

// Posts the pictures to the GUI thread: they are taken into dir once the message loop runs,
// and then the GUI is asked to exit. A picture that cannot be taken is reported on stderr and
// the others are still taken.
void scheduleSnapshots(Win32GUIShell& shell, const std::string& dir, SnapshotObserver beforeCapture = {});
// The same into VARDELKIN_GUI_SNAPSHOT_DIR when it is set.
void scheduleSnapshotsIfAsked(Win32GUIShell& shell);

}  // namespace vk::gui::win32
