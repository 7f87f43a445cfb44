/*
 * Gathers the window's pieces into the one record the configuration form works with, looking its
 * controls up by slot name. The shell's tasks, dispatch and flag, the prompts and the gateway are
 * kept as plain pointers, so they must outlive the form and its queued tasks.
 */
#include "guiviews/apps_options/gui_config_form_deps.h"

#include <utility>

#include "core/app_log.h"
#include "guiviews/apps_options/gui_start.h"
#include "guiviews/framework/gui_shell_state.h"

namespace vk {

GUIConfigFormDeps liveGUIConfigFormDeps(GUIShellState& shell, const UISlots& slots, UIPrompts& prompts,
                                        StatusGateway& statusGateway,
                                        std::function<void(bool probe)> requestStatusRefresh) {
  GUIConfigFormDeps d;
  d.tasks = &shell.tasks;
  d.dispatch = &shell.dispatch;
  d.http = platform::makeHTTPClient();
  d.prompts = &prompts;
  d.gatewayEdit = slots.slot("gatewayEdit");
  d.matchDNSEdit = slots.slot("matchDNSEdit");
  d.dnsProxyEnabledCheck = slots.slot("dnsProxyEnabledCheck");
  d.appMonitorCheck = slots.slot("appMonitorCheck");
  d.appAutoRouteCheck = slots.slot("appAutoRouteCheck");
  d.appRouteTTLEdit = slots.slot("appRouteTTLEdit");
  d.trackedAppsListBox = slots.slot("trackedAppsListBox");
  d.dnsSettingsStatusLabel = slots.slot("dnsSettingsStatusLabel");
  d.statusGateway = &statusGateway;
  d.guiReady = &shell.guiReady;
  d.requestStatusRefresh = std::move(requestStatusRefresh);
  // Captured by reference, so the hand-over is given the shell's own flag and not the value it had
  // here.
  d.handOverWhenServiceAnswers = [&exiting = shell.dispatch.guiExiting] {
    syncPendingConfigWhenServiceAnswers(exiting, kPendingConfigRetry);
  };
  d.log = writeAppLogLine;
  return d;
}

}  // namespace vk
