// A helper of the executable's end-to-end check under wine: finds the GUI's main window from
// another process by its class and title, and reports or changes its state.
//   window_probe shown TITLE SECONDS       exit 0 once the window is visible
//   window_probe front TITLE SECONDS       exit 0 once it is visible and the foreground window (or it
//                                          owns the foreground window)
//   window_probe hide TITLE                hides it; exit 0 once it is hidden
//   window_probe close TITLE               asks it to close (WM_CLOSE)
//   window_probe count TITLE               prints how many such windows exist
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <string>

namespace {

constexpr wchar_t kMainWindowClass[] = L"VardelkinWindow";

struct Search {
  std::wstring title;
  HWND found = nullptr;
  int count = 0;
};

BOOL CALLBACK visit(HWND hwnd, LPARAM param) {
  auto* s = reinterpret_cast<Search*>(param);
  wchar_t cls[64] = {}, title[256] = {};
  GetClassNameW(hwnd, cls, 64);
  GetWindowTextW(hwnd, title, 256);
  if (std::wcscmp(cls, kMainWindowClass) == 0 && s->title == title) {
    ++s->count;
    if (s->found == nullptr) s->found = hwnd;
  }
  return TRUE;
}

Search find(const std::wstring& title) {
  Search s{title};
  EnumWindows(&visit, reinterpret_cast<LPARAM>(&s));
  return s;
}

std::wstring wide(const char* text) {
  const int n = MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring out(n > 0 ? n - 1 : 0, L'\0');
  if (n > 1) MultiByteToWideChar(CP_UTF8, 0, text, -1, out.data(), n);
  return out;
}

template <typename Condition>
int waitFor(int seconds, Condition condition) {
  const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
  while (GetTickCount64() < end) {
    if (condition()) return 0;
    Sleep(100);
  }
  return condition() ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fputs("usage: window_probe shown|front|hide|close|count TITLE [SECONDS]\n", stderr);
    return 2;
  }
  const std::string command = argv[1];
  const std::wstring title = wide(argv[2]);
  const int seconds = argc > 3 ? std::atoi(argv[3]) : 0;
  if (command == "shown")
    return waitFor(seconds, [&] {
      HWND w = find(title).found;
      return w != nullptr && IsWindowVisible(w);
    });
  if (command == "front")
    return waitFor(seconds, [&] {
      HWND w = find(title).found;
      // A dialog the window opened over itself stands in front for it.
      const HWND fg = GetForegroundWindow();
      return w != nullptr && IsWindowVisible(w) && fg != nullptr && (fg == w || GetWindow(fg, GW_OWNER) == w);
    });
  if (command == "count") {
    std::printf("%d\n", find(title).count);
    return 0;
  }
  HWND w = find(title).found;
  if (w == nullptr) return 1;
  if (command == "hide") {
    ShowWindow(w, SW_HIDE);
    return waitFor(10, [w] { return !IsWindowVisible(w); });
  }
  if (command == "close") return PostMessageW(w, WM_CLOSE, 0, 0) ? 0 : 1;
  return 2;
}
