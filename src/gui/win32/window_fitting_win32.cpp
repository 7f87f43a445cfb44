/*
 * Reads a window's frame, DPI and monitor work area from Win32, hands them to fitWindow and puts
 * the answer back on the window. WindowFitter::fit looks up the DPI and fitAt does the rest. The
 * resulting minimum stays in minimum_, in 96-DPI units, and handleMessage turns it into pixels
 * whenever the system asks for size limits. Work areas and window rectangles are in pixels, so
 * each size in units passes through toPixels before it meets them.
 */
#include "gui/win32/window_fitting_win32.h"

#include <algorithm>

namespace vk::gui::win32 {
namespace {

// How far the frame reaches beyond the client area on each side, at this DPI.
struct Frame {
  int left = 0, top = 0, right = 0, bottom = 0;
};

// Grows an empty client rectangle by the frame, so left and top come back negative and are
// negated: {-8, -31, 8, 8} becomes 8, 31, 8, 8. On failure the frame is zero, and outer and client
// sizes are then the same.
Frame frameAt(HWND window, int dpi) {
  RECT r{0, 0, 0, 0};
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_STYLE));
  const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(window, GWL_EXSTYLE));
  // GetMenu has no defined result for a child window, so only other windows are asked.
  const BOOL menu = (style & WS_CHILD) == 0 && GetMenu(window) != nullptr;
  if (!AdjustWindowRectExForDpi(&r, style, menu, exStyle, static_cast<UINT>(dpi))) return {};
  return {-r.left, -r.top, r.right, r.bottom};
}

// MulDiv rounds to the nearest pixel: 740 units at 144 DPI are 1110, and 101 units at 120 DPI are
// 126 (126.25).
int toPixels(int units, int dpi) { return MulDiv(units, dpi, 96); }

WindowSize clientSize(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  return {r.right - r.left, r.bottom - r.top};
}

// With a frame of 8, 31, 8, 8, a client of 800 x 600 at (100, 100) puts the window at (92, 69),
// sized 816 x 639. The frame must be the one for the DPI the client rectangle was computed at.
void placeClient(HWND window, const Frame& f, const WindowRect& client) {
  SetWindowPos(window, nullptr, client.x - f.left, client.y - f.top, client.width + f.left + f.right,
               client.height + f.top + f.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
}

}  // namespace

std::optional<WindowRect> monitorWorkAreaPixels(HWND window) {
  if (window == nullptr || !IsWindow(window)) return std::nullopt;
  HMONITOR monitor = MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST);
  MONITORINFO info{};
  // GetMonitorInfoW fails unless the structure's size is filled in first.
  info.cbSize = sizeof info;
  if (monitor == nullptr || !GetMonitorInfoW(monitor, &info)) return std::nullopt;
  const RECT& w = info.rcWork;
  if (w.right - w.left <= 0 || w.bottom - w.top <= 0) return std::nullopt;
  // The origin can be negative, on a monitor left of or above the primary one, so callers must add
  // x and y rather than assume zero.
  return WindowRect{w.left, w.top, w.right - w.left, w.bottom - w.top};
}

int windowDPI(HWND window) {
  UINT dpi = window != nullptr ? GetDpiForWindow(window) : 0;
  if (dpi == 0) dpi = GetDpiForSystem();
  return dpi == 0 ? 96 : static_cast<int>(dpi);
}

WindowSize windowSizeForClient(HWND window, WindowSize client, int dpi) {
  const Frame f = frameAt(window, dpi);
  return {client.width + f.left + f.right, client.height + f.top + f.bottom};
}

std::optional<WindowFit> WindowFitter::fit(WindowSize target, WindowSize minimum, FitMode mode) {
  return fitAt(windowDPI(window_), target, minimum, mode);
}

std::optional<WindowFit> WindowFitter::fitAt(int dpi, WindowSize target, WindowSize minimum, FitMode mode) {
  // Leaves before minimum_ is touched, so a failed fit keeps the earlier minimum.
  if (window_ == nullptr || !IsWindow(window_)) return std::nullopt;
  const Frame f = frameAt(window_, dpi);
  std::optional<WindowRect> work = monitorWorkAreaPixels(window_);
  if (work) {
    // What the work area leaves for the client once the frame is inside it too.
    *work = {work->x + f.left, work->y + f.top, work->width - f.left - f.right, work->height - f.top - f.bottom};
    // A frame that uses up the whole area leaves no room to fit into, and fitWindow is then told
    // there is no work area.
    if (work->width <= 0 || work->height <= 0) work.reset();
  }
  // The work area and the current client size go in as pixels, target and minimum as 96-DPI units.
  // In the result, sizeOnly is in units and bounds in pixels.
  const WindowFit out = fitWindow({work, dpi, target, minimum, mode, clientSize(window_)});
  // Stored before the window is sized: SetWindowPos can send WM_GETMINMAXINFO back into
  // handleMessage, and the old minimum would then limit the new size.
  minimum_ = out.minimum;
  if (out.sizeOnly) {
    const WindowSize outer =
        windowSizeForClient(window_, {toPixels(out.sizeOnly->width, dpi), toPixels(out.sizeOnly->height, dpi)}, dpi);
    // SWP_NOMOVE makes the two zeros ignored; the top left corner stays where it is.
    SetWindowPos(window_, nullptr, 0, 0, outer.width, outer.height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  } else {
    placeClient(window_, f, out.bounds);
    // A layout that needs more than the fit gave keeps its size as far as the work area goes;
    // the margins give way to it first.
    moveIntoWorkArea(window_);
  }
  return out;
}

WindowSize boundedByWorkArea(HWND window, WindowSize outer) {
  if (const auto work = monitorWorkAreaPixels(window))
    return {std::min(outer.width, work->width), std::min(outer.height, work->height)};
  return outer;
}

void moveIntoWorkArea(HWND window) {
  const auto work = monitorWorkAreaPixels(window);
  RECT r{};
  if (!work || !GetWindowRect(window, &r)) return;
  // The size is cut first, so the upper bounds of the clamps below are never under the lower ones.
  // In an area from 0 to 1920, a window 800 wide at 1900 gets x = 1120.
  const int width = std::min<int>(r.right - r.left, work->width);
  const int height = std::min<int>(r.bottom - r.top, work->height);
  const int x = std::clamp<int>(r.left, work->x, work->x + work->width - width);
  const int y = std::clamp<int>(r.top, work->y, work->y + work->height - height);
  if (x == r.left && y == r.top && width == r.right - r.left && height == r.bottom - r.top) return;
  UINT flags = SWP_NOZORDER | SWP_NOACTIVATE;
  if (width == r.right - r.left && height == r.bottom - r.top) flags |= SWP_NOSIZE;
  SetWindowPos(window, nullptr, x, y, width, height, flags);
}

void WindowFitter::apply(const LayoutFitPlan& plan) {
  // Set here for a plan without a target; with one, fit replaces it by the minimum that came out,
  // which may be lower.
  minimum_ = plan.minimum;
  if (plan.target) fit(*plan.target, plan.minimum, plan.mode);
}

void WindowFitter::keepInsideWorkArea(int dpi) {
  const auto work = monitorWorkAreaPixels(window_);
  RECT r{};
  if (!work || !GetWindowRect(window_, &r)) return;
  // A window wholly inside is left alone even when it touches an edge; the margins count only once
  // it has to move.
  if (r.left >= work->x && r.top >= work->y && r.right <= work->x + work->width && r.bottom <= work->y + work->height)
    return;
  // Moved in as little as it takes, with the margins, and made smaller only when larger.
  const int margin = windowMargin(dpi);
  // At least one pixel remains when the margins take up the whole area.
  const int width = std::max(1, std::min<int>(r.right - r.left, work->width - 2 * margin));
  const int height = std::max(1, std::min<int>(r.bottom - r.top, work->height - 2 * margin));
  // The inner max keeps the upper bound from falling below the lower one, which std::clamp
  // requires. With an area from 0 to 1920 and a margin of 16, a window 500 wide at 1820 moves to
  // 1404.
  const int x =
      std::clamp<int>(r.left, work->x + margin, std::max(work->x + margin, work->x + work->width - margin - width));
  const int y =
      std::clamp<int>(r.top, work->y + margin, std::max(work->y + margin, work->y + work->height - margin - height));
  SetWindowPos(window_, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

bool WindowFitter::handleMessage(UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_GETMINMAXINFO) {
    if (minimum_.width <= 0 && minimum_.height <= 0) return false;
    const int dpi = windowDPI(window_);
    const WindowSize outer =
        windowSizeForClient(window_, {toPixels(minimum_.width, dpi), toPixels(minimum_.height, dpi)}, dpi);
    // Never more than the work area holds within its margins: the minimum lowered to fit it
    // must not come back larger through rounding.
    WindowSize cap{outer.width, outer.height};
    if (const auto work = monitorWorkAreaPixels(window_)) {
      const int margin = windowMargin(dpi);
      if (work->width - 2 * margin > 0) cap.width = std::min(cap.width, work->width - 2 * margin);
      if (work->height - 2 * margin > 0) cap.height = std::min(cap.height, work->height - 2 * margin);
    }
    auto* info = reinterpret_cast<MINMAXINFO*>(lParam);
    // An axis without a minimum keeps the limit the system filled in.
    if (minimum_.width > 0) info->ptMinTrackSize.x = cap.width;
    if (minimum_.height > 0) info->ptMinTrackSize.y = cap.height;
    return true;
  }
  if (message == WM_DPICHANGED) {
    // The system suggests a rectangle that keeps the window's size in 96-DPI units.
    const auto* suggested = reinterpret_cast<const RECT*>(lParam);
    // The high word carries the new DPI; the window is asked only when it is zero.
    const int dpi = HIWORD(wParam) != 0 ? HIWORD(wParam) : windowDPI(window_);
    if (suggested != nullptr) {
      SetWindowPos(window_, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                   suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // Runs after the move, because the work area is that of the monitor nearest to where the
    // window is now.
    keepInsideWorkArea(dpi);
    return true;
  }
  return false;
}

}  // namespace vk::gui::win32
