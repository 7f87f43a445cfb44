#include "gui/win32/activation_win32.h"

namespace vk::gui::win32 {
namespace {

bool inFront(HWND window) { return GetForegroundWindow() == window; }

// SetForegroundWindow from a thread that shares its input with the foreground window's, which
// the system does not refuse.
void takeForegroundThroughItsThread(HWND window) {
  HWND foreground = GetForegroundWindow();
  const DWORD own = GetCurrentThreadId();
  const DWORD other = foreground != nullptr ? GetWindowThreadProcessId(foreground, nullptr) : 0;
  const bool attached = other != 0 && other != own && AttachThreadInput(own, other, TRUE);
  BringWindowToTop(window);
  SetForegroundWindow(window);
  SetActiveWindow(window);
  if (attached) AttachThreadInput(own, other, FALSE);
}

}  // namespace

bool allowRunningCopyToTakeForeground() { return AllowSetForegroundWindow(ASFW_ANY) != FALSE; }

bool bringWindowToFront(HWND window) {
  if (window == nullptr || !IsWindow(window)) return false;
  if (IsIconic(window)) {
    ShowWindow(window, SW_RESTORE);
  } else if (!IsWindowVisible(window)) {
    // A window hidden since its start: its first show may take the starter's show command.
    ShowWindow(window, SW_SHOW);
    if (!IsWindowVisible(window)) ShowWindow(window, SW_SHOW);
  }
  if (SetForegroundWindow(window) && inFront(window)) return true;
  takeForegroundThroughItsThread(window);
  return inFront(window);
}

}  // namespace vk::gui::win32
