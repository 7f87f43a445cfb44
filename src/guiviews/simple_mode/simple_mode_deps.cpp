#include "guiviews/simple_mode/simple_mode_deps.h"

#include <utility>

#include "core/app_log.h"
#include "guiviews/diagnostics/diagnostics_actions.h"
#include "guiviews/framework/gui_shell_state.h"

namespace vk {

SimpleModeDeps liveSimpleModeDeps(GUIShellState& shell, const UISlots& slots, UIPrompts& prompts,
                                  SimpleModePorts ports) {
  const DiagnosticsActionDeps diagnostics = liveDiagnosticsActionDeps(
      shell, slots, {}, [&status = ports.status](bool probe) { status.requestStatusRefresh(probe); });

  SimpleModeDeps d(ports);
  d.tasks = &shell.tasks;
  d.dispatch = &shell.dispatch;
  d.uiSlots = &slots;
  d.prompts = &prompts;
  d.delay = &threadDelayRunner();
  d.diagnosticsQuery = diagnosticsQueryEnv(diagnostics);
  d.http = diagnostics.http;
  d.log = writeAppLogLine;
  return d;
}

}  // namespace vk
