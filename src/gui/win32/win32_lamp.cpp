/*
 * Implements a window class that paints a round lamp from an atomic level. The window allocates
 * the level cell when it is created, keeps it in its user data and frees it with its last message.
 * Setting a level stores it and invalidates the window; the paint that follows reads the cell and
 * draws through an off-screen bitmap.
 */
#include "gui/win32/win32_lamp.h"

#include "guiviews/framework/status_lamp.h"

namespace vk::gui::win32 {
namespace {

// RGB is the struct in the parameter list and the Windows macro in the body, as the macro expands
// only before a parenthesis.
COLORREF colorOf(RGB c) { return RGB(c.r, c.g, c.b); }

void fillEllipse(HDC dc, const LampEllipse& e, HBRUSH brush) {
  for (const LampRow& row : lampEllipseRows(e)) {
    // FillRect leaves out the right and bottom edges, so x 3 with width 5 fills pixels 3 to 7 of a
    // single row.
    const RECT r{row.x, row.y, row.x + row.width, row.y + 1};
    FillRect(dc, &r, brush);
  }
}

std::atomic<int>* cellOf(HWND hwnd) {
  return reinterpret_cast<std::atomic<int>*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
}

// Drawn off screen and copied at once, so the lamp never flickers when its level changes; a
// paint whose brushes fail copies nothing.
void paintWindow(HWND hwnd, HDC dc) {
  const std::atomic<int>* cell = cellOf(hwnd);
  RECT r;
  GetClientRect(hwnd, &r);
  const int w = r.right, h = r.bottom;
  if (cell == nullptr || w <= 0 || h <= 0) return;
  HDC memory = CreateCompatibleDC(dc);
  HBITMAP bitmap = CreateCompatibleBitmap(dc, w, h);
  const HGDIOBJ oldBitmap = SelectObject(memory, bitmap);
  // A new bitmap's content is undefined and WM_ERASEBKGND erases nothing, so the area around the
  // lamp gets its colour here.
  FillRect(memory, &r, GetSysColorBrush(COLOR_BTNFACE));
  if (paintStatusLamp(memory, r, *cell)) BitBlt(dc, 0, 0, w, h, memory, 0, 0, SRCCOPY);
  // The bitmap must be deselected before it can be deleted.
  SelectObject(memory, oldBitmap);
  DeleteObject(bitmap);
  DeleteDC(memory);
}

LRESULT CALLBACK lampProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_NCCREATE:
      // Creation sends this before any paint, so the cell exists by then; the default handler
      // still has to run for creation to go on.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(new std::atomic<int>(0)));
      break;
    case WM_NCDESTROY:
      delete cellOf(hwnd);
      // Cleared so that a later lookup yields null, not the deleted cell.
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, 0);
      break;
    case WM_ERASEBKGND:
      return 1;
    case WM_PAINT: {
      PAINTSTRUCT ps;
      HDC dc = BeginPaint(hwnd, &ps);
      paintWindow(hwnd, dc);
      EndPaint(hwnd, &ps);
      return 0;
    }
    case WM_PRINTCLIENT:
      paintWindow(hwnd, reinterpret_cast<HDC>(wParam));
      return 0;
    default:
      break;
  }
  return DefWindowProcW(hwnd, message, wParam, lParam);
}

}  // namespace

bool paintStatusLamp(HDC dc, const RECT& rect, const std::atomic<int>& level, LampBrushMaker makeBrush) {
  // Read once, so border and fill agree even if another thread changes the level meanwhile.
  const int lv = level.load();
  const COLORREF colors[] = {colorOf(statusLampBorderColor(lv)), colorOf(statusLampColor(lv)), RGB(255, 255, 255)};
  HBRUSH brushes[3] = {};
  // All three brushes are made before anything is drawn, so a failure leaves dc untouched. If the
  // third fails, brushes 0 and 1 are deleted.
  for (int i = 0; i < 3; ++i) {
    brushes[i] = makeBrush(colors[i]);
    if (brushes[i] == nullptr) {
      for (int j = 0; j < i; ++j) DeleteObject(brushes[j]);
      return false;
    }
  }
  const LampGeometry g = statusLampGeometry(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  // The order matters: each ellipse is painted over the one before.
  fillEllipse(dc, g.border, brushes[0]);
  fillEllipse(dc, g.fill, brushes[1]);
  fillEllipse(dc, g.highlight, brushes[2]);
  for (HBRUSH b : brushes) DeleteObject(b);
  return true;
}

const wchar_t* lampClass() {
  // The static's initialiser registers the class once, even when threads make the first call
  // together.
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
  std::atomic<int>* cell = cellOf(lamp);
  if (cell == nullptr) return;
  cell->store(level);
  InvalidateRect(lamp, nullptr, FALSE);
}

int lampWindowLevel(HWND lamp) {
  // Other windows keep their own pointers in the same slot: only a lamp's is a level cell.
  wchar_t cls[64] = {};
  if (!IsWindow(lamp) || GetClassNameW(lamp, cls, 64) == 0 || lstrcmpW(cls, lampClass()) != 0) return 0;
  const std::atomic<int>* cell = cellOf(lamp);
  return cell != nullptr ? cell->load() : 0;
}

}  // namespace vk::gui::win32
