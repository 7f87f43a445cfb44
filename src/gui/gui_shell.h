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
#include "core/config.h"
#include "core/gui_settings.h"
#include "gui/tray_icon.h"
#include "gui/widget_builder.h"
#include "gui/widgets.h"
#include "guiviews/gui_log.h"
#include "guiviews/gui_tasks.h"
#include "guiviews/single_instance.h"
#include "guiviews/ui_dispatch.h"
#include "guiviews/window_fitting.h"

class QCheckBox;
class QLabel;

namespace vk::gui {

struct GUIStartOptions {
  std::vector<std::string> args;  // after the program path
  VeskConfig config;
  GUISettings settings;
  std::vector<std::string> personalRules;
  bool commonAdminBlocked = false;
  std::string domainRulesStatePath;  // logged when known
  TrayFactory trayFactory;           // empty: the system's notification area
};

class GUIShell {
 public:
  // delay: where the log flush sleeps (a real thread by default).
  explicit GUIShell(DelayRunner& delay = threadDelayRunner());
  ~GUIShell();
  GUIShell(const GUIShell&) = delete;
  GUIShell& operator=(const GUIShell&) = delete;

  GUIDispatch dispatch;
  GUILog log;
  GUITasks tasks;
  // The single-instance guard of this process, when it has one.
  SingleInstanceGuard* guard = nullptr;

  // Builds the window and brings up the tray and the handlers, up to the message loop. An error
  // means the window could not be built; nothing else was started.
  Status createGUI(const GUIStartOptions& options);
  // Runs the message loop; returns at once when exit was requested before.
  int runMessageLoop();
  // After the loop: pollers told to stop, tray icon removed.
  void afterMessageLoop();

  void requestGUIExit();
  void showMainWindowFromTray();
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
  QLabel* label(const std::string& slot) const;
  bool advancedMode() const { return advancedMode_; }
  bool hasTrayIcon() const { return trayIcon_ != nullptr; }
  QAction* trayValidationAction() const { return trayIcon_ ? trayIcon_->validationAction() : nullptr; }

  std::atomic<bool> closeToTray{true};
  std::atomic<bool> guiReady{false};
  std::atomic<bool> trayBalloonShown{false};
  std::atomic<bool> splitterHoverStop{false};

 private:
  Status initializeTrayIcon(const TrayFactory& factory);
  void fitMainWindow(WindowSize target, WindowSize minimum, FitMode mode);
  void decorateSplitter(const std::string& slot);
  std::map<std::string, UIAction> actions();

  MainWindowWidget* mainWindow_ = nullptr;
  std::unique_ptr<UIDispatcher> uiDispatcher_;
  BuiltWidgets widgets_;
  std::unique_ptr<TrayIconView> trayIcon_;
  bool advancedMode_ = false;
  std::optional<WindowSize> simpleWindowSize_;
};

// The icon of the window and the tray.
QIcon appIcon();

}  // namespace vk::gui
