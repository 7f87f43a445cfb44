// The self-update flow of the window over the live pieces: the shell's tasks and dispatch, the
// header label, the window's prompts and tray, the GUI log, the update client of the rules
// server and the helper's hand-over.
#pragma once

#include <functional>
#include <memory>

#include "domainrules/rules_store.h"
#include "guiviews/framework/gui_shell_state.h"
#include "guiviews/self_update/app_update_flows.h"
#include "update/update_helper.h"

namespace vk {

struct AppUpdateWindow {
  std::function<bool()> mainWindowVisible;
  std::function<TrayIconView*()> trayIcon;
  std::function<void()> requestGUIExit;
};

// rulesStore: the process's rules state, whose installation the server knows; null: a store of
// its own over the per-user state file. helper: where the hand-over finds this executable and
// starts the download; never null.
AppUpdateFlowDeps liveAppUpdateFlowDeps(GUIShellState& shell, const UISlots& slots, UIPrompts& prompts,
                                        AppUpdateWindow window, DomainRulesStore* rulesStore,
                                        std::shared_ptr<const UpdateHelperSystem> helper);

}  // namespace vk
