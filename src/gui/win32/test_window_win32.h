// A small top-level window for the window tests, made on the test's thread: a button and an
// edit with Cyrillic texts, their notifications routed through ControlCommands.
#pragma once

#include <windows.h>

#include <cstdlib>
#include <string>

#include "gui/win32/control_commands.h"
#include "platform/environment.h"

namespace vk::gui::win32::testing {

inline constexpr int kButtonID = 101;
inline constexpr int kEditID = 102;
inline constexpr wchar_t kButtonText[] = L"Запустить прокси";
inline constexpr wchar_t kEditText[] = L"Личные домены: пример.рф";

class TestWindow {
 public:
  TestWindow() {
    static const ATOM atom = [] {
      WNDCLASSEXW wc{};
      wc.cbSize = sizeof wc;
      wc.hInstance = GetModuleHandleW(nullptr);
      wc.lpszClassName = L"VardelkinTestWindow";
      wc.lpfnWndProc = &TestWindow::windowProc;
      wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
      wc.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
      return RegisterClassExW(&wc);
    }();
    (void)atom;
    window = CreateWindowExW(0, L"VardelkinTestWindow", L"Vardelkin — тест", WS_OVERLAPPEDWINDOW, 40, 40, 480, 240,
                             nullptr, nullptr, GetModuleHandleW(nullptr), this);
    button = CreateWindowExW(0, L"BUTTON", kButtonText, WS_CHILD | WS_VISIBLE | WS_TABSTOP | BS_PUSHBUTTON, 12, 12, 200,
                             30, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kButtonID)), nullptr, nullptr);
    edit =
        CreateWindowExW(WS_EX_CLIENTEDGE, L"EDIT", kEditText, WS_CHILD | WS_VISIBLE | WS_TABSTOP | ES_AUTOHSCROLL, 12,
                        54, 300, 26, window, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kEditID)), nullptr, nullptr);
    ShowWindow(window, SW_SHOWNORMAL);
    UpdateWindow(window);
  }
  ~TestWindow() {
    if (IsWindow(window)) DestroyWindow(window);
  }
  TestWindow(const TestWindow&) = delete;
  TestWindow& operator=(const TestWindow&) = delete;

  HWND window = nullptr;
  HWND button = nullptr;
  HWND edit = nullptr;
  ControlCommands commands;
  int frameChanges = 0;  // WM_NCCALCSIZE with a frame recalculation

 private:
  static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NCCREATE) {
      auto* create = reinterpret_cast<CREATESTRUCTW*>(lParam);
      SetWindowLongPtrW(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(create->lpCreateParams));
    }
    auto* self = reinterpret_cast<TestWindow*>(GetWindowLongPtrW(hwnd, GWLP_USERDATA));
    if (self != nullptr) {
      if (message == WM_COMMAND && self->commands.dispatch(wParam, lParam)) return 0;
      if (message == WM_NCCALCSIZE && wParam == TRUE) ++self->frameChanges;
    }
    return DefWindowProcW(hwnd, message, wParam, lParam);
  }
};

// What a user can click: shown, enabled, and the topmost window at its centre.
inline bool clickable(HWND control) {
  RECT r;
  if (!IsWindowVisible(control) || !IsWindowEnabled(control) || !GetWindowRect(control, &r)) return false;
  return WindowFromPoint(POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}) == control;
}

// The DPI of the prefix the suite runs in (wine-gui run names it); 96 when unset.
inline unsigned expectedDPI() {
  const auto value = platform::getEnv("VARDELKIN_TEST_DPI");
  return value ? static_cast<unsigned>(std::strtoul(value->c_str(), nullptr, 10)) : 96u;
}

}  // namespace vk::gui::win32::testing
