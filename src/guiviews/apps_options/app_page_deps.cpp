/*
 * Gathers what the applications page needs into one record. The task and dispatch pointers point
 * into the shell passed in, so that shell must outlive their use, while each call makes its own
 * HTTP client.
 */
#include <utility>

#include "core/app_log.h"
#include "guiviews/apps_options/app_page_actions.h"
#include "guiviews/framework/gui_shell_state.h"

namespace vk {

AppPageDeps liveAppPageDeps(GUIShellState& shell, const UISlots& slots, WindowConfigPort& config,
                            ServiceStatusPort& status) {
  AppPageDeps d(config, status);
  d.tasks = &shell.tasks;
  d.dispatch = &shell.dispatch;
  d.http = platform::makeHTTPClient();
  d.appConnectionsBox = slots.slot("appConnectionsBox");
  d.managedRoutesBox = slots.slot("managedRoutesBox");
  d.appMonitorCheck = slots.slot("appMonitorCheck");
  d.appAutoRouteCheck = slots.slot("appAutoRouteCheck");
  d.managedRoutesReport = localManagedRoutesReportEnv();
  d.log = writeAppLogLine;
  return d;
}

}  // namespace vk
