#include "gui/win32/win32_lamp.h"

#include "guiviews/status_lamp.h"

namespace vk::gui::win32 {
namespace {

COLORREF colorOf(RGB c) { return RGB(c.r, c.g, c.b); }

void fillEllipse(HDC dc, const LampEllipse& e, COLORREF color) {
  HBRUSH brush = CreateSolidBrush(color);
  const HGDIOBJ oldBrush = SelectObject(dc, brush);
  const HGDIOBJ oldPen = SelectObject(dc, GetStockObject(NULL_PEN));
  // The null pen leaves the last row and column out; one more pixel makes up for it.
  Ellipse(dc, e.x, e.y, e.x + e.size + 1, e.y + e.size + 1);
  SelectObject(dc, oldPen);
  SelectObject(dc, oldBrush);
  DeleteObject(brush);
}

void paint(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  RECT r;
  GetClientRect(hwnd, &r);
  const int w = r.right, h = r.bottom;
  // Drawn off screen and copied at once, so the lamp never flickers when its level changes.
  HDC memory = CreateCompatibleDC(dc);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, w, h);
  const HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
  FillRect(memory, &r, GetSysColorBrush(COLOR_BTNFACE));
  const int level = static_cast<int>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
  const LampGeometry g = statusLampGeometry(0, 0, w, h);
  fillEllipse(memory, g.border, colorOf(statusLampBorderColor(level)));
  fillEllipse(memory, g.fill, colorOf(statusLampColor(level)));
  fillEllipse(memory, g.highlight, RGB(255, 255, 255));
  BitBlt(dc, 0, 0, w, h, memory, 0, 0, SRCCOPY);
  SelectObject(memory, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(memory);
  EndPaint(hwnd, &ps);
}

LRESULT CALLBACK lampProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_CREATE:
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 3);
      return 0;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT:
      paint(hwnd);
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

const wchar_t* lampClass() {
  static const ATOM atom = [] {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof wc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = L"VardelkinLamp";
    wc.lpfnWndProc = &lampProc;
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    return RegisterClassExW(&wc);
  }();
  (void)atom;
  return L"VardelkinLamp";
}

void setLampWindowLevel(HWND lamp, int level) {
  if (!IsWindow(lamp)) return;
  SetWindowLongPtrW(lamp, GWLP_USERDATA, level);
  InvalidateRect(lamp, nullptr, FALSE);
}

}  // namespace vk::gui::win32
