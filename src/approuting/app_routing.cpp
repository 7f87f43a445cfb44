/*
 * Joins the route table and the auto-route worker behind one object and hands the rest of the
 * service a record of callbacks into it. Table and worker are both built on the one hooks member,
 * so they see the same wiring. A status request loads the configuration anew, reads processes and
 * connections through the system hooks, then adds the worker's running state and the table's route
 * count.
 */
#include "approuting/app_routing.h"

#include "core/build_info.h"
#include "core/config_files.h"
#include "grammar/tracked_apps.h"
#include "platform/session.h"

namespace vk {

// The parameter is moved from first, so table and worker must be given the member hooks_. That
// relies on hooks_ being declared before them, since members are built in declaration order.
AppRouting::AppRouting(const Clock& clock, const std::atomic<int>& serviceStopping, AppRoutingHooks hooks,
                       VPNDriverGuard& vpnDriver, AppRouteTickerFactory tickers)
    : hooks_(std::move(hooks)),
      table_(clock, hooks_),
      worker_(table_, hooks_, vpnDriver, serviceStopping, std::move(tickers)) {}

ServiceAppConnectionsResponse AppRouting::currentAppConnectionsStatusFor(const std::vector<std::string>& targets) {
  VeskConfig config = hooks_.loadServiceConfig ? hooks_.loadServiceConfig() : loadServiceConfig();
  // config is a local copy, so the replacement list never reaches the stored configuration.
  if (!targets.empty()) config.TrackedApps = normalizeTrackedApps(targets);
  const TrackedAppReading reading = readTrackedAppMonitor(config, hooks_.system);
  ServiceAppConnectionsResponse r;
  r.OK = true;
  r.Build = std::string(buildLabel);
  r.PID = hooks_.processID != 0 ? hooks_.processID : platform::currentProcessId();
  r.Enabled = config.AppMonitorEnabled;
  r.AutoRouteEnabled = config.AppAutoRouteEnabled;
  r.AutoRouteRunning = worker_.running();
  r.TrackedApps = static_cast<std::int64_t>(config.TrackedApps.size());
  // An absent list counts as 0 here, while Processes and Connections below still carry the
  // difference between absent and empty.
  r.MatchedProcesses = reading.processes ? static_cast<std::int64_t>(reading.processes->size()) : 0;
  r.Count = reading.connections ? static_cast<std::int64_t>(reading.connections->size()) : 0;
  r.ManagedRoutes = table_.currentAppRoutesCount();
  r.Processes = reading.processes;
  r.Connections = reading.connections;
  r.Message = "native app monitor via IP Helper API";
  return r;
}

// Each callback captures this, so the record must not be used after the object is destroyed. The
// deleted copy operations keep the object at one address.
AppRouteCalls AppRouting::calls() {
  AppRouteCalls c;
  c.ensureAppRoutesLoaded = [this] { table_.ensureAppRoutesLoaded(); };
  c.appRouteManaged = [this](const std::string& key) { return table_.appRouteManaged(key); };
  c.startServiceAppAutoRouteDetailed = [this] { return worker_.startServiceAppAutoRouteDetailed(); };
  c.stopServiceAppAutoRoute = [this] { return worker_.stopServiceAppAutoRoute(); };
  c.appAutoRouteRunning = [this] { return worker_.running(); };
  c.cleanupExpiredAppRoutes = [this] {
    const ServiceManagedRoutesResponse r = table_.cleanupExpiredAppRoutes(false);
    return AppRouteCleanupSummary{r.Expired, r.Cleared, r.Failed, r.Count, r.Errors};
  };
  c.currentAppRoutesCount = [this] { return table_.currentAppRoutesCount(); };
  return c;
}

}  // namespace vk
