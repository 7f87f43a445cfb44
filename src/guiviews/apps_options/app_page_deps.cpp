#include <utility>

#include "core/app_log.h"
#include "guiviews/apps_options/app_page_actions.h"
#include "guiviews/apps_options/gui_config_form.h"
#include "guiviews/apps_options/gui_config_save.h"
#include "guiviews/framework/gui_shell_state.h"

namespace vk {

AppPageDeps liveAppPageDeps(GUIShellState& shell, const UISlots& slots, GUIConfigForm& form,
                            std::function<void(bool probe)> requestStatusRefresh) {
  AppPageDeps d;
  d.tasks = &shell.tasks;
  d.dispatch = &shell.dispatch;
  d.http = platform::makeHTTPClient();
  d.appConnectionsBox = slots.slot("appConnectionsBox");
  d.managedRoutesBox = slots.slot("managedRoutesBox");
  d.appMonitorCheck = slots.slot("appMonitorCheck");
  d.appAutoRouteCheck = slots.slot("appAutoRouteCheck");
  d.configSnapshotFromUI = [&form] { return form.configSnapshotFromUI(); };
  d.applyConfigSnapshotToUI = [&form](const VeskConfig& c) { form.applyConfigSnapshotToUI(c); };
  d.guiConfig = [&form]() -> VeskConfig& { return form.guiConfig(); };
  d.selectedTrackedApp = [&form] { return form.selectedTrackedApp(); };
  // The form's own store, which a task may still use after the window is gone.
  d.saveConfigSnapshot = [store = form.sharedDeps()](const VeskConfig& c) { return saveConfigSnapshot(*store, c); };
  d.requestStatusRefresh = std::move(requestStatusRefresh);
  d.log = writeAppLogLine;
  return d;
}

}  // namespace vk
