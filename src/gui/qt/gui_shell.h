// The GUI process's root: the state every part of the GUI shares (dispatch, tasks, the log),
// the main window with its slots, the tray, close-to-tray and exit, and the layout switch with
// its fitting to the monitor. Everything here runs on the GUI thread unless it says otherwise.
#pragma once

#include <QIcon>
#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "gui/qt/qt_prompts.h"
#include "gui/qt/widget_builder.h"
#include "gui/qt/widgets.h"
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

namespace vk::gui {

class GUIShell : public GUIShellState, public WindowShellPort {
 public:
  // delay: where the log flush sleeps (a real thread by default).
  explicit GUIShell(DelayRunner& delay = threadDelayRunner());
  ~GUIShell();
  GUIShell(const GUIShell&) = delete;
  GUIShell& operator=(const GUIShell&) = delete;

  // Builds the window and brings up the tray and the handlers, up to the message loop. An error
  // means the window could not be built; nothing else was started.
  Status createGUI(const GUIStartOptions& options);
  // Runs the message loop; returns at once when exit was requested before.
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

  MainWindowWidget* mainWindow() const { return mainWindow_; }
  const BuiltWidgets& widgets() const { return widgets_; }
  // The window's slots as the flows reach them; null before the window exists.
  const UISlots& uiSlots() const { return widgets_; }
  UISlot* slot(const std::string& name) const { return widgets_.slot(name); }
  UIPrompts& prompts() { return serialPrompts_; }
  bool advancedMode() const { return advancedMode_; }
  bool hasTrayIcon() const { return trayIcon_ != nullptr; }
  TrayIconView* trayIcon() const override { return trayIcon_.get(); }
  bool guiExiting() const override { return dispatch.guiExiting.load(); }
  bool mainWindowExists() const override { return dispatch.mainWindowExists(); }
  bool mainWindowVisible() const override;

 private:
  Status initializeTrayIcon(const TrayFactory& factory);
  void fitMainWindow(WindowSize target, WindowSize minimum, FitMode mode);
  void decorateSplitter(const std::string& slot);

  MainWindowWidget* mainWindow_ = nullptr;
  std::unique_ptr<UIDispatcher> uiDispatcher_;
  BuiltWidgets widgets_;
  std::unique_ptr<TrayIconView> trayIcon_;
  bool advancedMode_ = false;
  std::optional<WindowSize> simpleWindowSize_;
  QtPrompts prompts_{[this]() -> QWidget* { return mainWindow_; }, dispatch.guiExiting};
  // What the flows ask through: one modal question at a time.
  SerialPrompts serialPrompts_{prompts_, dispatch};
};

// The icon of the window and the tray.
QIcon appIcon();

}  // namespace vk::gui
