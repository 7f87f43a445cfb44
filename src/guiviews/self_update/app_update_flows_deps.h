// The self-update flow of the window over the live pieces: the shell's tasks and dispatch, the
// header label, the window's prompts and shell, the GUI log, and the server the window hands in.
#pragma once

#include <memory>

#include "guiviews/framework/gui_shell_state.h"
#include "guiviews/self_update/app_update_flows.h"

namespace vk {

// window and server: never null; the window's shell must outlive the flow.
AppUpdateFlowDeps liveAppUpdateFlowDeps(GUIShellState& shell, const UISlots& slots, UIPrompts& prompts,
                                        WindowShellPort& window, std::shared_ptr<AppUpdateServerPort> server);

}  // namespace vk
