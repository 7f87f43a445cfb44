// The pieces the simple mode's writers and its check reach, all injected: the window owns them
// (slots, prompts, tasks and the ports onto the status passes, the proxy start and the guided
// start), and tests hand in fakes.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "guiviews/diagnostics/diagnostics_client.h"
#include "guiviews/diagnostics/diagnostics_context_port.h"
#include "guiviews/framework/gui_tasks.h"
#include "guiviews/framework/ui_dispatch.h"
#include "guiviews/framework/ui_prompts.h"
#include "guiviews/framework/ui_slot.h"
#include "guiviews/simple_mode/simple_mode_ports.h"
#include "guiviews/status/service_status_port.h"
#include "guiviews/status/status_pass_port.h"
#include "platform/http_client.h"

namespace vk {

class ShownReports;
struct GUIShellState;

// The window as the simple mode reaches it: its status requests, a status pass of its own, what
// the GUI adds to a report, and the check's actions.
struct SimpleModePorts {
  ServiceStatusPort& status;
  StatusPassPort& pass;
  DiagnosticsContextPort& report;
  SimpleModeWindowPort& window;
};

struct SimpleModeDeps {
  explicit SimpleModeDeps(SimpleModePorts p) : ports(p) {}

  GUITasks* tasks = nullptr;
  // Carries every text to the GUI thread; the check waits on it for the repair offer.
  GUIDispatch* dispatch = nullptr;
  // The window's slots: both panels' status lines, start buttons and report boxes.
  const UISlots* uiSlots = nullptr;
  // The repair offer's dialog.
  UIPrompts* prompts = nullptr;
  // Times the refresh after a task.
  DelayRunner* delay = nullptr;

  // Where the diagnostics report is asked for (its stages go to both status lines and the
  // report's label) and the client it uses.
  DiagnosticsQueryEnv diagnosticsQuery;
  std::shared_ptr<platform::HTTPClient> http;
  // The window's record of the reports it shows; null: none is kept.
  std::shared_ptr<ShownReports> shownReports;

  SimpleModePorts ports;

  // One GUI log line; empty: the GUI log.
  std::function<void(const std::string&)> log;
};

// The window's pieces: the shell's tasks and dispatch, its slots, the ports, and the
// diagnostics report's client as the status page has it.
SimpleModeDeps liveSimpleModeDeps(GUIShellState& shell, const UISlots& slots, UIPrompts& prompts,
                                  SimpleModePorts ports);

}  // namespace vk
