// The GUI process's root on Windows: the state every part of the GUI shares (dispatch, tasks,
// the log), the main window built by the renderer with its slots, the taskbar identity and the
// window icon, the tray, close-to-tray and exit, and the layout switch with its fitting to the
// monitor. Everything here runs on the GUI thread unless it says otherwise.
#pragma once

#include <windows.h>

#include <atomic>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "base/result.h"
#include "gui/win32/ui_dispatcher_win32.h"
#include "gui/win32/win32_prompts.h"
#include "gui/win32/win32_window.h"
#include "gui/win32/window_fitting_win32.h"
#include "guiviews/apps_options/gui_start_options.h"
#include "guiviews/framework/gui_log.h"
#include "guiviews/framework/gui_tasks.h"
#include "guiviews/framework/serial_prompts.h"
#include "guiviews/framework/single_instance.h"
#include "guiviews/framework/tray_view.h"
#include "guiviews/framework/ui_dispatch.h"
#include "guiviews/framework/ui_slot.h"
#include "guiviews/framework/window_fitting.h"
#include "guiviews/framework/window_shell_port.h"
#include "guiviews/window/gui_shell_steps.h"

namespace vk::gui::win32 {

class Win32GUIShell : public GUIShellState, public WindowShellPort {
 public:
  // delay: where the log flush and the icon's re-application wait (a real thread by default).
  explicit Win32GUIShell(DelayRunner& delay = threadDelayRunner());
  ~Win32GUIShell();
  Win32GUIShell(const Win32GUIShell&) = delete;
  Win32GUIShell& operator=(const Win32GUIShell&) = delete;

  // Builds the window and brings up the tray and the handlers, up to the message loop. An error
  // means the window could not be built; nothing else was started.
  Status createGUI(const GUIStartOptions& options);
  // Runs the message loop until requestGUIExit; returns at once when exit was requested before.
  int runMessageLoop();
  // After the loop: pollers told to stop, tray icon removed.
  void afterMessageLoop();

  void requestGUIExit() override;
  void showMainWindowFromTray() override;
  void hideMainWindowToTray();
  void disposeTrayIcon();
  // Whether the close may go on.
  bool handleMainWindowClosing();
  void updateMinimizeToTrayFromGUI();
  void setAdvancedMode(bool on);
  void fitMainWindowToMonitor(WindowSize target, WindowSize minimum);
  void restoreMainWindowToMonitor(WindowSize target, WindowSize minimum);
  bool applyWindowIcon(const std::string& reason, bool logIt);
  void showServiceLog();
  void clearLog();

  HWND mainWindow() const { return window_ ? window_->hwnd() : nullptr; }
  Win32Window* window() const { return window_.get(); }
  // The window's slots as the flows reach them; null before the window exists.
  UISlot* slot(const std::string& name) const { return window_ ? window_->slot(name) : nullptr; }
  UIPrompts& prompts() { return serialPrompts_; }
  bool advancedMode() const { return advancedMode_; }
  bool hasTrayIcon() const { return trayIcon_ != nullptr; }
  TrayIconView* trayIcon() const override { return trayIcon_.get(); }
  bool guiExiting() const override { return dispatch.guiExiting.load(); }
  bool mainWindowExists() const override { return dispatch.mainWindowExists(); }
  bool mainWindowVisible() const override;
  // The smallest client size (96-DPI units) the fitting holds; 0 x 0 before the first fit.
  WindowSize fittedMinimum() const { return fitter_ ? fitter_->minimumClientSize() : WindowSize{}; }

 private:
  static LRESULT CALLBACK fittingProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                      DWORD_PTR self);
  Status initializeTrayIcon(const TrayFactory& factory);
  void attachLogPane();
  // The main window's client size in 96-DPI units.
  WindowSize clientUnits() const;

  DelayRunner& delay_;
  std::unique_ptr<Win32UIDispatcher> uiDispatcher_;
  std::unique_ptr<Win32Window> window_;
  std::unique_ptr<WindowFitter> fitter_;
  std::unique_ptr<TrayIconView> trayIcon_;
  bool advancedMode_ = false;
  std::optional<WindowSize> simpleWindowSize_;
  Win32Prompts prompts_{[this] { return mainWindow(); }, dispatch.guiExiting};
  // What the flows ask through: one modal question at a time.
  SerialPrompts serialPrompts_{prompts_, dispatch};
};

}  // namespace vk::gui::win32
