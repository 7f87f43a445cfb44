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
#include "guiviews/apps_options/app_page_reports.h"
#include "guiviews/dns/dns_proxy_ports.h"
#include "guiviews/framework/gui_tasks.h"
#include "guiviews/framework/ui_dispatch.h"
#include "guiviews/framework/ui_slot.h"
#include "platform/http_client.h"

namespace vk {

struct GUIShellState;

// Every action of the page but the connections check (kAppConnectionsStatusTimeout).
inline constexpr std::chrono::milliseconds kAppRoutesActionTimeout{20000};

struct AppPageDeps {
  AppPageDeps(WindowConfigPort& configPort, ServiceStatusPort& statusPort) : config(configPort), status(statusPort) {}

  GUITasks* tasks = nullptr;
  GUIDispatch* dispatch = nullptr;
  std::shared_ptr<platform::HTTPClient> http;
  std::string baseURL = serviceAPIBaseURL();

  // Any may be null.
  UISlot* appConnectionsBox = nullptr;
  UISlot* managedRoutesBox = nullptr;
  UISlot* appMonitorCheck = nullptr;
  UISlot* appAutoRouteCheck = nullptr;

  // The options form's configuration, the GUI's own, the tracked list's selection and the
  // snapshot's store.
  WindowConfigPort& config;
  ServiceStatusPort& status;
  // Where the managed routes' report names the journal and which time it shows.
  ManagedRoutesReportEnv managedRoutesReport;
  // One GUI log line; empty: the GUI log.
  std::function<void(const std::string&)> log;
};

// The window's pieces: the shell's tasks and dispatch, the page's controls by name, the ports,
// this machine's journal and the backend's HTTP client.
AppPageDeps liveAppPageDeps(GUIShellState& shell, const UISlots& slots, WindowConfigPort& config,
                            ServiceStatusPort& status);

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
