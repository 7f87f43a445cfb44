/*
 * Implements the handle as a child window whose whole state is two bits in its window word, the
 * orientation and the highlight. A press captures the mouse, and each move during the capture is
 * sent to the parent, which places the handle through its own layout. Mouse messages turn the
 * highlight on; the timer asks mouseOver and turns it off.
 */
#include "gui/win32/win32_splitter_handle.h"

namespace vk::gui::win32 {
namespace {

constexpr wchar_t kClass[] = L"VardelkinSplitterHandle";
constexpr UINT kHoverTickMs = 45;
// The handle's window word: its orientation and whether it is highlighted.
constexpr LONG_PTR kVertical = 1, kHovered = 2;

LONG_PTR flags(HWND h) { return GetWindowLongPtrW(h, GWLP_USERDATA); }

// Bit, repaint and timer change together in this one place, so the timer runs just while the bit
// is set. Leaving early when nothing changes spares a repaint on every mouse move.
void setHovered(HWND h, bool hovered) {
  const LONG_PTR was = flags(h);
  const LONG_PTR now = hovered ? was | kHovered : was & ~kHovered;
  if (now == was) return;
  SetWindowLongPtrW(h, GWLP_USERDATA, now);
  InvalidateRect(h, nullptr, TRUE);
  if (hovered) {
    SetTimer(h, kSplitterHoverTimer, kHoverTickMs, nullptr);
  } else {
    KillTimer(h, kSplitterHoverTimer);
  }
}

// Hovered while it holds the capture (a drag) or the cursor lies in it.
bool mouseOver(HWND h) {
  if (GetCapture() == h) return true;
  POINT p;
  RECT r;
  return GetCursorPos(&p) && GetWindowRect(h, &r) && PtInRect(&r, p);
}

void reportDrag(HWND h, LPARAM lParam) {
  // The casts keep the sign: with the mouse captured it may be left of or above the handle, and -3
  // arrives as 65533 in its word.
  POINT p{static_cast<short>(LOWORD(lParam)), static_cast<short>(HIWORD(lParam))};
  HWND parent = GetParent(h);
  MapWindowPoints(h, parent, &p, 1);
  // Sent rather than posted, so the parent has dealt with this move before the next mouse message
  // is read.
  SendMessageW(parent, kSplitterHandleDragged, reinterpret_cast<WPARAM>(h), MAKELPARAM(p.x, p.y));
}

LRESULT CALLBACK handleProc(HWND h, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SETCURSOR:
      // A vertical splitter stacks its panes, so its handle moves up and down.
      SetCursor(LoadCursorW(nullptr, (flags(h) & kVertical) ? IDC_SIZENS : IDC_SIZEWE));
      return TRUE;
    case WM_LBUTTONDOWN:
      SetCapture(h);
      setHovered(h, true);
      return 0;
    case WM_LBUTTONUP:
      if (GetCapture() == h) ReleaseCapture();
      // The button may be released outside the handle; the next timer tick then ends the
      // highlight.
      setHovered(h, true);
      return 0;
    case WM_MOUSEMOVE:
      setHovered(h, true);
      if (GetCapture() == h) reportDrag(h, lParam);
      return 0;
    case WM_TIMER:
      if (wParam == kSplitterHoverTimer) setHovered(h, mouseOver(h));
      return 0;
    case WM_ERASEBKGND: {
      RECT r;
      GetClientRect(h, &r);
      const bool hovered = (flags(h) & kHovered) != 0;
      HBRUSH brush = hovered ? CreateSolidBrush(kSplitterHandleHoverColor) : GetSysColorBrush(COLOR_BTNFACE);
      if (brush != nullptr) FillRect(reinterpret_cast<HDC>(wParam), &r, brush);
      // The highlight brush was created for this one fill and must be deleted; a system color
      // brush belongs to the system and must not be.
      if (hovered && brush != nullptr) DeleteObject(brush);
      return 1;
    }
    case WM_DESTROY:
      KillTimer(h, kSplitterHoverTimer);
      return 0;
    default:
      return DefWindowProcW(h, message, wParam, lParam);
  }
}

}  // namespace

HWND createSplitterHandle(HWND parent, bool vertical) {
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kClass;
    wc.lpfnWndProc = &handleProc;
    return RegisterClassExW(&wc);
  }();
  (void)atom;
  // Starts hidden and without a size; the parent's layout places and shows it.
  HWND h = CreateWindowExW(0, kClass, nullptr, WS_CHILD | WS_CLIPSIBLINGS, 0, 0, 0, 0, parent, nullptr,
                           GetModuleHandleW(nullptr), nullptr);
  if (h != nullptr) SetWindowLongPtrW(h, GWLP_USERDATA, vertical ? kVertical : 0);
  return h;
}

bool splitterHandleHovered(HWND handle) { return IsWindow(handle) && (flags(handle) & kHovered) != 0; }

}  // namespace vk::gui::win32
