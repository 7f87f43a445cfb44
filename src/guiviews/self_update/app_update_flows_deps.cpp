/*
 * Fills the flow's dependencies with the window's real parts; the shell, slots and prompts are
 * passed on as plain pointers, so they must outlive the flow.
 */
#include "guiviews/self_update/app_update_flows_deps.h"

#include <utility>

#include "core/app_log.h"
#include "core/build_info.h"

namespace vk {

AppUpdateFlowDeps liveAppUpdateFlowDeps(GUIShellState& shell, const UISlots& slots, UIPrompts& prompts,
                                        WindowShellPort& window, std::shared_ptr<AppUpdateServerPort> server) {
  // offeredBefore is left empty here, so a build counts as already offered only if the caller sets
  // it.
  return AppUpdateFlowDeps{
      .tasks = &shell.tasks,
      .dispatch = &shell.dispatch,
      .delays = &threadDelayRunner(),
      .prompts = &prompts,
      .updateStatusLabel = slots.slot("updateStatusLabel"),
      .window = &window,
      .log = writeAppLogLine,
      .build = std::string(buildLabel),
      .server = std::move(server),
      .startThread = nullptr,
  };
}

}  // namespace vk
