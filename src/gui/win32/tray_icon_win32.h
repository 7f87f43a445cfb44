// The notification-area icon on Windows: Shell_NotifyIconW with the executable's icon, its
// menu, the double click, the balloons, and the icon added again when the shell restarts.
//
// The icon's messages go to a hidden top-level window of its own (a message-only window
// would miss the shell's "TaskbarCreated" broadcast), so it works beside any main window.
#pragma once

#include <windows.h>
// Must follow windows.h.
#include <shellapi.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "guiviews/framework/tray_click.h"
#include "guiviews/framework/tray_view.h"

namespace vk::gui::win32 {

inline constexpr wchar_t kTrayToolTip[] = L"Vardelkin — открыть или закрыть программу";
// The message the shell sends for the icon's mouse and balloon events, and the icon's id.
inline constexpr UINT kTrayCallbackMessage = WM_APP + 0x105;
inline constexpr UINT kTrayIconID = 1;
// The menu's commands, in the menu's order.
inline constexpr UINT kTrayOpenCommand = 1;
inline constexpr UINT kTrayValidationCommand = 2;
inline constexpr UINT kTrayCloseCommand = 3;

// What the icon needs of the system; tests watch or replace parts of it.
struct TrayShell {
  // Empty: Shell_NotifyIconW.
  std::function<BOOL(DWORD message, NOTIFYICONDATAW& data)> notify;
  // Empty: the steady clock.
  std::function<std::chrono::steady_clock::time_point()> now;
  // Below 0: GetDoubleClickTime.
  int doubleClickMs = -1;
};

class Win32TrayIcon final : public TrayIconView {
 public:
  // Adds the icon for the main window `owner`; an error without that window or where the shell
  // has no notification area (nothing is left behind then).
  static Result<std::unique_ptr<Win32TrayIcon>> create(HWND owner, TrayCallbacks callbacks, TrayShell shell = {});
  ~Win32TrayIcon() override;
  Win32TrayIcon(const Win32TrayIcon&) = delete;
  Win32TrayIcon& operator=(const Win32TrayIcon&) = delete;

  // An information balloon; showWarningBalloon's has the warning icon. Texts longer than the
  // shell takes are cut.
  void showBalloon(const std::string& title, const std::string& text) override;
  void showWarningBalloon(const std::string& title, const std::string& text) override;
  // The shell shows the first 127 UTF-16 units of a tooltip; a longer one is cut there, never
  // within a character. It stays the icon's when the shell adds the icon again.
  void setToolTip(const std::string& text) override;
  void setValidationEnabled(bool on) override;
  bool validationEnabled() const override;
  // Deletes the icon and its window and menu; once.
  void remove() override;

  // The window the shell talks to and the menu; null once removed.
  HWND messageWindow() const { return window_; }
  HMENU menu() const { return menu_; }
  // Opens the menu at the cursor and returns once it closes; the chosen item runs afterwards,
  // from the message loop.
  void showMenu();

 private:
  Win32TrayIcon(TrayCallbacks callbacks, TrayShell shell);
  static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
  void onIconEvent(UINT event);
  BOOL notify(DWORD message, NOTIFYICONDATAW& data) const;
  NOTIFYICONDATAW iconData(UINT flags) const;
  bool addIcon();
  void balloon(const std::string& title, const std::string& text, DWORD iconFlag);
  // Runs a callback with nothing of this object touched afterwards: it may remove the icon.
  static void run(std::function<void()> callback);

  TrayCallbacks callbacks_;
  TrayShell shell_;
  TrayDoubleClick clicks_;
  HWND window_ = nullptr;
  HMENU menu_ = nullptr;
  HICON icon_ = nullptr;
  std::wstring toolTip_ = kTrayToolTip;
  bool added_ = false;
  bool version4_ = false;
  // False once this object is gone: code after a modal loop checks it before going on.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The factory the shell takes (TrayFactory) for this main window.
TrayFactory win32TrayFactory(HWND owner, TrayShell shell = {});

}  // namespace vk::gui::win32
