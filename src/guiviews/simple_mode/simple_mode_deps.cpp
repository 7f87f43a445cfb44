#include "guiviews/simple_mode/simple_mode_deps.h"

#include <utility>

#include "core/app_log.h"
#include "guiviews/framework/gui_shell_state.h"

namespace vk {

SimpleModeDeps liveSimpleModeDeps(GUIShellState& shell, const UISlots& slots, UIPrompts& prompts,
                                  SimpleModePorts ports) {
  SimpleModeDeps d(ports);
  d.tasks = &shell.tasks;
  d.dispatch = &shell.dispatch;
  d.uiSlots = &slots;
  d.prompts = &prompts;
  d.delay = &threadDelayRunner();
  // The report as the status page asks for it, over a client of its own.
  d.http = platform::makeHTTPClient();
  d.diagnosticsQuery.http = d.http.get();
  d.diagnosticsQuery.dispatch = &shell.dispatch;
  d.diagnosticsQuery.stageLabels = diagnosticsStageLabels(slots);
  d.diagnosticsQuery.log = writeAppLogLine;
  d.log = writeAppLogLine;
  return d;
}

}  // namespace vk
