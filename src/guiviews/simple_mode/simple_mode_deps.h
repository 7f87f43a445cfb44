// The pieces the simple mode's writers and its check reach, all injected: the window owns them
// (slots, prompts, tasks, the status passes, the proxy start and the guided start), and tests
// hand in scripted ones.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "core/gui_settings.h"
#include "domainrules/rules_state.h"
#include "guiviews/diagnostics/diagnostics_actions.h"
#include "guiviews/diagnostics/diagnostics_client.h"
#include "guiviews/framework/gui_tasks.h"
#include "guiviews/framework/ui_dispatch.h"
#include "guiviews/framework/ui_prompts.h"
#include "guiviews/framework/ui_slot.h"
#include "guiviews/status/gui_status_snapshot.h"
#include "platform/http_client.h"

namespace vk {

class GUIStatusRefresher;
class ShownReports;
struct GUIShellState;

struct SimpleModeDeps {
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
  // report's label), the client it uses, and what the GUI adds when it formats the report.
  DiagnosticsQueryEnv diagnosticsQuery;
  std::shared_ptr<platform::HTTPClient> http;
  std::function<DiagnosticsCompanions()> companions;
  std::function<DomainRulesState()> domainRulesState;
  // The window's record of the reports it shows; null: none is kept.
  std::shared_ptr<ShownReports> shownReports;

  // One status pass (collectGUIStatus over the window's sources); blocks.
  std::function<GUIStatusSnapshot(bool probe)> collectStatus;
  // Renders a snapshot as a status pass renders its own.
  std::function<void(const GUIStatusSnapshot&)> renderStatus;
  std::function<void(bool probe)> requestStatusRefresh;
  // The GUI settings as stored now; empty: the defaults (no control check done).
  std::function<GUISettings()> settings;

  // Settles a DNS backup that waits for the user's decision; runs in a task.
  std::function<Status()> recoverDNSBackup;
  // Starts the proxy through the service, asking for the TCP/IPv6 consent where needed; runs in
  // a task.
  std::function<Status()> startDNSProxyWithIPv6Consent;
  // Tries the exact restore of the Windows DNS through the service once more and answers the
  // outcome's line; runs in a task.
  std::function<std::string()> restoreDNS;
  // The guided start's handler; GUI thread, it queues its own task.
  std::function<void()> simpleStartFromGUI;

  // One GUI log line; empty: the GUI log.
  std::function<void(const std::string&)> log;
};

// The window's pieces: the shell's tasks and dispatch, its slots and prompts, the status
// refresher (its requests and its rendering) with the pass the window collects, the rules
// state, the diagnostics report's client and companions as the status page has them, the
// stored GUI settings and the DNS backup decision with its dialog. The proxy start and the
// guided start belong to their own flows.
SimpleModeDeps liveSimpleModeDeps(GUIShellState& shell, const UISlots& slots, UIPrompts& prompts,
                                  GUIStatusRefresher& status,
                                  std::function<GUIStatusSnapshot(bool probe)> collectStatus,
                                  std::function<DomainRulesState()> rulesState,
                                  std::function<Status()> startDNSProxyWithIPv6Consent,
                                  std::function<void()> simpleStartFromGUI);

}  // namespace vk
