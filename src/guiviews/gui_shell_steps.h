// The decisions of the GUI's root that no toolkit changes: what the close box does, the exit
// that runs once, which layout body is shown, the close-to-tray box without a tray and its
// saved setting, the main window's inputs and the start-up log lines. Each toolkit's shell
// calls these and does the toolkit's part around them.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "guiviews/gui_start_options.h"
#include "guiviews/gui_tasks.h"
#include "guiviews/main_window_description.h"
#include "guiviews/ui_dispatch.h"
#include "guiviews/ui_slot.h"

namespace vk {

enum class CloseAction {
  proceed,     // the GUI is exiting: let the window close
  hideToTray,  // cancel, hide the window to the tray
  exit,        // cancel, end the GUI
};
CloseAction mainWindowCloseAction(bool exiting, bool closeToTray, bool hasTray);

// Sets the exit flag; true for the one caller that set it, which then ends the GUI.
bool claimGUIExit(std::atomic<bool>& exiting);

// The simple layout's body shown exactly when the advanced layout's is not.
void showLayoutBody(const UISlots& slots, bool advanced);

// The GUI runs without a tray: the close box ends it, and its check box says so.
void disableCloseToTray(const UISlots& slots, std::atomic<bool>& closeToTray);

// The close-to-tray check box changed: the flag follows it and the setting is saved (a
// failure is logged, the flag stays changed).
void takeCloseToTrayFromBox(const UISlots& slots, std::atomic<bool>& closeToTray);

// The scheme and host of a URL ("https://host"), and the host alone.
std::string urlOrigin(const std::string& url);
std::string urlHost(const std::string& url);

// What the main window is built with, for this start.
MainWindowInputs mainWindowInputs(const GUIStartOptions& options, const std::string& updateServerHost);

// The lines the GUI logs once its window and tray are up; an empty mutex name or state path
// (none known) leaves its line out.
void logGUIStartup(const std::string& mutexName, const std::string& domainRulesStatePath,
                   const std::string& rulesOrigin);

// The tasks' hooks: their log lines and the background tasks label, looked up when a task
// reports (null before the window exists).
GUITaskHooks shellTaskHooks(GUIDispatch& dispatch, std::function<UISlot*()> tasksLabel);

}  // namespace vk
