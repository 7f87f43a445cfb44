// A splitter's handle as a small window class of its own: it takes the drag, reporting each
// move to its parent, and is highlighted while the mouse is over it or drags it. A 45 ms timer
// runs while it is highlighted, so it notices the mouse leaving without a message of its own.
#pragma once

#include <windows.h>

namespace vk::gui::win32 {

// Sent to the handle's parent while the handle is dragged: wParam the handle, lParam the
// mouse's position in the parent's client area (x low word, y high word, signed).
inline constexpr UINT kSplitterHandleDragged = WM_APP + 0x51;
inline constexpr COLORREF kSplitterHandleHoverColor = RGB(28, 151, 214);
inline constexpr char kSplitterHandleToolTip[] = "Перетащите подсвеченную линию, чтобы изменить размеры областей";
inline constexpr int kSplitterHandleWidth = 8;
// The hover tracker's timer on a handle.
inline constexpr UINT_PTR kSplitterHoverTimer = 1;

HWND createSplitterHandle(HWND parent, bool vertical);
bool splitterHandleHovered(HWND handle);

}  // namespace vk::gui::win32
