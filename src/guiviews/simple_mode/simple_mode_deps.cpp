#include "guiviews/simple_mode/simple_mode_deps.h"

#include <utility>

#include "core/app_log.h"
#include "guiviews/dns/dns_backup_recovery_client.h"
#include "guiviews/dns/dns_backup_recovery_dialog.h"
#include "guiviews/framework/gui_shell_state.h"
#include "guiviews/status/gui_status_refresh.h"

namespace vk {

SimpleModeDeps liveSimpleModeDeps(GUIShellState& shell, const UISlots& slots, UIPrompts& prompts,
                                  GUIStatusRefresher& status,
                                  std::function<GUIStatusSnapshot(bool probe)> collectStatus,
                                  std::function<DomainRulesState()> rulesState,
                                  std::function<Status()> startDNSProxyWithIPv6Consent,
                                  std::function<void()> simpleStartFromGUI) {
  const auto requestStatusRefresh = [&status](bool probe) { status.requestStatusRefreshWithProbe(probe); };
  DiagnosticsActionDeps diagnostics =
      liveDiagnosticsActionDeps(shell, slots, std::move(rulesState), requestStatusRefresh);

  SimpleModeDeps d;
  d.tasks = &shell.tasks;
  d.dispatch = &shell.dispatch;
  d.uiSlots = &slots;
  d.prompts = &prompts;
  d.delay = &threadDelayRunner();
  d.diagnosticsQuery = diagnosticsQueryEnv(diagnostics);
  d.http = diagnostics.http;
  d.companions = std::move(diagnostics.companions);
  d.domainRulesState = std::move(diagnostics.domainRulesState);
  d.collectStatus = std::move(collectStatus);
  d.renderStatus = [&status](const GUIStatusSnapshot& s) { status.renderGUIStatus(s); };
  d.requestStatusRefresh = requestStatusRefresh;
  d.settings = loadGUISettings;
  d.recoverDNSBackup = [&shell, &prompts, http = d.http, baseURL = d.diagnosticsQuery.baseURL] {
    return recoverDNSBackupFromGUI(shell.dispatch, *http, dnsBackupRecoveryDialogOf(prompts), baseURL);
  };
  d.startDNSProxyWithIPv6Consent = std::move(startDNSProxyWithIPv6Consent);
  d.simpleStartFromGUI = std::move(simpleStartFromGUI);
  d.log = writeAppLogLine;
  return d;
}

}  // namespace vk
