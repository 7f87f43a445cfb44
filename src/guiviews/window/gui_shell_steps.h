// The decisions of the GUI's root that no toolkit changes: what the close box does, the exit
// that runs once, which layout body is shown, the close-to-tray box without a tray and its
// saved setting, the main window's inputs and the start-up log lines. Each toolkit's shell
// calls these and does the toolkit's part around them.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "guiviews/apps_options/gui_start_options.h"
#include "guiviews/framework/gui_shell_state.h"
#include "guiviews/framework/main_window_description.h"
#include "guiviews/framework/tray_view.h"
#include "guiviews/framework/ui_slot.h"

namespace vk {

// The window's actions the flows over the service handle, by the names the description gives
// them; each runs the shell's flows once they exist and does nothing before.
std::map<std::string, std::function<void()>> windowFlowActions(GUIShellState& shell);

// The window's actions: the shell's own and the flows'; the window's other buttons stay
// disabled until their flows come.
template <typename Shell>
std::map<std::string, std::function<void()>> shellActions(Shell& shell) {
  std::map<std::string, std::function<void()>> actions = windowFlowActions(shell);
  actions.merge(std::map<std::string, std::function<void()>>{
      {"updateMinimizeToTrayFromGUI", [&shell] { shell.updateMinimizeToTrayFromGUI(); }},
      {"setAdvancedMode",
       [&shell] {
         if (UISlot* box = shell.slot("advancedModeCheck")) shell.setAdvancedMode(box->checked());
       }},
      {"clearLog", [&shell] { shell.clearLog(); }},
      {"showServiceLog", [&shell] { shell.showServiceLog(); }},
  });
  return actions;
}

// The handlers of a window's description that would do nothing in this shell: no action of that
// name, or one the shell hands to its flows, which have none.
template <typename Shell>
std::set<std::string> handlersWithoutAction(Shell& shell, const UINode& description) {
  const std::map<std::string, std::function<void()>> actions = shellActions(shell);
  const std::map<std::string, std::function<void()>> toFlows = windowFlowActions(shell);
  std::set<std::string> out;
  for (const std::string& name : handlerNames(description)) {
    const auto it = actions.find(name);
    const bool handedToFlows = toFlows.contains(name);
    if (it == actions.end() || !it->second || (handedToFlows && !(shell.flows && shell.flows->handles(name)))) {
      out.insert(name);
    }
  }
  return out;
}

enum class CloseAction {
  proceed,     // the GUI is exiting: let the window close
  hideToTray,  // cancel, hide the window to the tray
  exit,        // cancel, end the GUI
};
CloseAction mainWindowCloseAction(bool exiting, bool closeToTray, bool hasTray);
// The close box's handler: true when the close may go on; otherwise it hides to the tray or
// exits, as mainWindowCloseAction says.
bool handleCloseBox(bool exiting, bool closeToTray, bool hasTray, const std::function<void()>& hideToTray,
                    const std::function<void()>& exit);

// The balloon of the first hide to the tray, once per process.
void showHiddenToTrayBalloonOnce(std::atomic<bool>& shown, TrayIconView& tray);
// Removes the tray icon and drops it, when there is one.
void disposeTray(std::unique_ptr<TrayIconView>& tray);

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

}  // namespace vk
