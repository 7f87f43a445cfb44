// The buttons of the "Приложения" page: the connections check and the route pass (all tracked
// applications or the selected one), the start and stop of the service's auto-route worker,
// and the managed routes' list, expiry clean-up and removal. Each handler runs on the GUI
// thread and starts at most one background task; every change of routes is a request to the
// service, and the answers go to the page's two report boxes and the GUI log. The check and
// the pass store the form's configuration first, so the service works with what the page
// shows; the worker's start stores it with both switches on.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "approuting/app_records.h"
#include "core/config.h"
#include "core/service_api_client.h"
#include "guiviews/framework/gui_tasks.h"
#include "guiviews/framework/ui_dispatch.h"
#include "guiviews/framework/ui_slot.h"
#include "platform/http_client.h"

namespace vk {

struct GUIShellState;
class GUIConfigForm;

// Every action of the page but the connections check (kAppConnectionsStatusTimeout).
inline constexpr std::chrono::milliseconds kAppRoutesActionTimeout{20000};

struct AppPageDeps {
  GUITasks* tasks = nullptr;
  GUIDispatch* dispatch = nullptr;
  std::shared_ptr<platform::HTTPClient> http;
  std::string baseURL = serviceAPIBaseURL();

  // Any may be null.
  UISlot* appConnectionsBox = nullptr;
  UISlot* managedRoutesBox = nullptr;
  UISlot* appMonitorCheck = nullptr;
  UISlot* appAutoRouteCheck = nullptr;

  // GUI thread: the options form's configuration, the function that makes one the GUI's, the
  // GUI's own, and the tracked list's selected entry (empty: none).
  std::function<VeskConfig()> configSnapshotFromUI;
  std::function<void(const VeskConfig&)> applyConfigSnapshotToUI;
  std::function<VeskConfig&()> guiConfig;
  std::function<std::string()> selectedTrackedApp;
  // Any thread: the service and the file; true only when the service confirmed it.
  std::function<bool(const VeskConfig&)> saveConfigSnapshot;

  std::function<void(bool probe)> requestStatusRefresh;
  // The managed routes' report; empty: formatManagedRoutesStatus with this machine's journal
  // and local time.
  std::function<std::string(const ServiceManagedRoutesResponse&)> formatManagedRoutes;
  // One GUI log line; empty: the GUI log.
  std::function<void(const std::string&)> log;
};

// The window's pieces: the shell's tasks and dispatch, the page's controls by name, the
// options form, the status refresher's request, and the backend's HTTP client.
AppPageDeps liveAppPageDeps(GUIShellState& shell, const UISlots& slots, GUIConfigForm& form,
                            std::function<void(bool probe)> requestStatusRefresh);

class AppPageActions {
 public:
  explicit AppPageActions(AppPageDeps deps);

  // Each returns whether its task was started or queued (false also when nothing is selected
  // for a "selected" variant).
  bool refreshAppConnectionsFromGUI();
  bool refreshSelectedAppConnectionsFromGUI();
  bool applyAllAppRoutesFromGUI();
  bool applySelectedAppRoutesFromGUI();
  bool startBackgroundAppAutoRouteFromGUI();
  bool stopBackgroundAppAutoRouteFromGUI();
  bool refreshManagedRoutesFromGUI();
  bool cleanupExpiredRoutesFromGUI();
  bool clearAppRoutesFromGUI();

  // The window's actions these handlers serve, by the names the description gives them.
  std::map<std::string, std::function<void()>> actions();
  static const std::vector<std::string>& actionNames();

 private:
  bool refreshAppConnections(bool selected);
  bool applyAppRoutes(bool selected);

  // Shared with the tasks, which may outlive the page.
  std::shared_ptr<const AppPageDeps> deps_;
};

}  // namespace vk
