/*
 * Loads icons from the executable's resources, sets them on a window in two ways and makes the
 * system refresh its frame. applyWindowIcon runs the LoadIconW way first, so the exactly sized
 * icons of the second way replace its large icon, and it nudges the frame last, once the icons are
 * in place. scheduleIconReapplyAfterShow repeats the same steps through the delay runner and the
 * GUI dispatch.
 */
#include "gui/win32/window_icon.h"

#include "core/app_log.h"

namespace vk::gui::win32 {
namespace {

// SetWindowPos: no size, position or z-order change, no activation, the frame changed.
constexpr UINT kFrameNudge = SWP_NOSIZE | SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_FRAMECHANGED;
// RedrawWindow: invalidate the whole window, frame included, and paint it now.
constexpr UINT kFrameRedraw = RDW_INVALIDATE | RDW_UPDATENOW | RDW_FRAME;

// GetSystemMetrics gives 0 on failure, and LoadImageW would take a zero size as the resource's own
// size.
int metricOr(int index, int fallback) {
  const int value = GetSystemMetrics(index);
  return value < 1 ? fallback : value;
}

}  // namespace

HICON loadEmbeddedIconHandle(int resourceID, int width, int height) {
  return static_cast<HICON>(
      LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(resourceID), IMAGE_ICON, width, height, LR_SHARED));
}

bool setToolkitEmbeddedIcon(HWND window) {
  if (window == nullptr || !IsWindow(window)) return false;
  for (int id : kIconResourceIDs) {
    HICON icon = LoadIconW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id));
    if (icon == nullptr) continue;
    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(icon));
    // WM_SETICON returns the previous icon, not success, so the icon is read back to learn whether
    // the window took it.
    if (reinterpret_cast<HICON>(SendMessageW(window, WM_GETICON, ICON_BIG, 0)) == icon) return true;
  }
  return false;
}

bool applyEmbeddedIconWithWinAPI(HWND window) {
  if (window == nullptr || !IsWindow(window)) return false;
  const int smallWidth = metricOr(SM_CXSMICON, 16), smallHeight = metricOr(SM_CYSMICON, 16);
  const int largeWidth = metricOr(SM_CXICON, 32), largeHeight = metricOr(SM_CYICON, 32);
  for (int id : kIconResourceIDs) {
    HICON small = loadEmbeddedIconHandle(id, smallWidth, smallHeight);
    HICON large = loadEmbeddedIconHandle(id, largeWidth, largeHeight);
    // One size is enough to end the search; a size that did not load leaves its icons as they
    // were.
    if (small == nullptr && large == nullptr) continue;
    if (small != nullptr) {
      SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(small));
      SendMessageW(window, WM_SETICON, ICON_SMALL2, reinterpret_cast<LPARAM>(small));
      // The class icon is shared by every window of this class, not just this one.
      SetClassLongPtrW(window, GCLP_HICONSM, reinterpret_cast<LONG_PTR>(small));
    }
    if (large != nullptr) {
      SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(large));
      SetClassLongPtrW(window, GCLP_HICON, reinterpret_cast<LONG_PTR>(large));
    }
    return true;
  }
  return false;
}

void nudgeWindowFrameForTaskbarIcon(HWND window) {
  if (window == nullptr || !IsWindow(window)) return;
  // The flags make the zero position and size ignored.
  SetWindowPos(window, nullptr, 0, 0, 0, 0, kFrameNudge);
  RedrawWindow(window, nullptr, nullptr, kFrameRedraw);
}

bool applyWindowIcon(HWND window, const std::string& reason, bool logIt) {
  // Both results are stored first, so that success of one way does not skip the other.
  const bool toolkit = setToolkitEmbeddedIcon(window);
  const bool native = applyEmbeddedIconWithWinAPI(window);
  nudgeWindowFrameForTaskbarIcon(window);
  if (logIt) logf("Иконка окна применена: toolkit=%v native=%v (%s)", toolkit, native, reason);
  return toolkit || native;
}

void scheduleIconReapplyAfterShow(HWND window, GUIDispatch& dispatch, DelayRunner& delay) {
  for (const auto after : kIconReapplyDelays) {
    // The dispatch is held by reference and must outlive the delays.
    delay.runAfter(after, [window, &dispatch] {
      dispatch.runOnUI([window] {
        // Checked when the work runs, since the window can go away during the delay or while the
        // call is queued.
        if (IsWindow(window)) applyWindowIcon(window, "повторно", false);
      });
    });
  }
}

}  // namespace vk::gui::win32
