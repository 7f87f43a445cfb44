// The application-routing endpoints: the tracked applications' connections, the route pass,
// clearing, the list, the clean-up, and the auto-route worker's start, stop and status.
#include <mutex>

#include "approuting/app_records_json.h"
#include "approuting/app_routing.h"
#include "base/text.h"
#include "service/api_handlers.h"
#include "service/api_server.h"

namespace vk {
namespace {

// The "target" key names one tracked executable; blank means all of them.
std::vector<std::string> requestTargets(const APIRequest& request) {
  const std::string target(trimSpace(request.query("target")));
  if (target.empty()) return {};
  return {target};
}

void writeAutoRouteReply(AppRouting& routing, APIReply& reply, bool ok) {
  const bool running = routing.worker().running();
  writeJSON(reply, 200,
            alphabeticalObject(
                {{"ok", ok}, {"running", running}, {"status", toJSON(routing.worker().currentAppAutoRouteStatus())}}));
}

// The switches go into the machine-wide file so that the recovery check keeps the worker in
// the chosen state.
Result<VeskConfig> saveAutoRouteSwitches(bool start) {
  return saveServiceConfigSwitches([start](VeskConfig& config) {
    if (start) config.AppMonitorEnabled = true;
    config.AppAutoRouteEnabled = start;
  });
}

}  // namespace

void handleAppConnections(const APIEnv& env, const APIRequest& request, APIReply& reply) {
  if (env.context.appRouting == nullptr) return writeNotFound(reply);
  AppRouting& routing = *env.context.appRouting;
  writeJSON(reply, 200, toJSON(routing.currentAppConnectionsStatusFor(requestTargets(request))));
}

void handleAppRoutesApply(const APIEnv& env, const APIRequest& request, APIReply& reply) {
  if (env.context.appRouting == nullptr) return writeNotFound(reply);
  AppRouting& routing = *env.context.appRouting;
  writeJSON(reply, 200, toJSON(routing.table().applyAppRoutesForTargets(requestTargets(request))));
}

void handleAppRoutesClear(const APIEnv& env, const APIRequest&, APIReply& reply) {
  if (env.context.appRouting == nullptr) return writeNotFound(reply);
  writeJSON(reply, 200, toJSON(env.context.appRouting->table().clearAppRoutes()));
}

void handleAppRoutesList(const APIEnv& env, const APIRequest&, APIReply& reply) {
  if (env.context.appRouting == nullptr) return writeNotFound(reply);
  writeJSON(reply, 200, toJSON(env.context.appRouting->table().managedRoutesResponse("managed app routes list")));
}

void handleAppRoutesCleanup(const APIEnv& env, const APIRequest&, APIReply& reply) {
  if (env.context.appRouting == nullptr) return writeNotFound(reply);
  writeJSON(reply, 200, toJSON(env.context.appRouting->table().cleanupExpiredAppRoutes(false)));
}

void handleAppAutoRouteStart(const APIEnv& env, const APIRequest&, APIReply& reply) {
  if (env.context.appRouting == nullptr) return writeNotFound(reply);
  AppRouting& routing = *env.context.appRouting;
  // A failed save is not reported: the worker starts, and the next recovery check follows the file.
  (void)saveAutoRouteSwitches(true);
  // The refusal is logged by the worker's start; the reply tells only that it did not start.
  const bool started = routing.worker().startServiceAppAutoRouteDetailed().has_value();
  writeAutoRouteReply(routing, reply, started);
}

void handleAppAutoRouteStop(const APIEnv& env, const APIRequest&, APIReply& reply) {
  if (env.context.appRouting == nullptr) return writeNotFound(reply);
  AppRouting& routing = *env.context.appRouting;
  // A stop the file does not record would be undone by the next recovery check: the worker is
  // left running and the reply says why.
  if (auto saved = saveAutoRouteSwitches(false); !saved) {
    return writeSwitchNotSaved(
        reply, 200, saved.error(),
        {{"running", routing.worker().running()}, {"status", toJSON(routing.worker().currentAppAutoRouteStatus())}});
  }
  bool stopped = false;
  {
    std::unique_lock<std::mutex> lock;
    if (env.context.serviceOperationMu != nullptr) lock = std::unique_lock(*env.context.serviceOperationMu);
    stopped = routing.worker().stopServiceAppAutoRoute();
  }
  writeAutoRouteReply(routing, reply, stopped);
}

void handleAppAutoRouteStatus(const APIEnv& env, const APIRequest&, APIReply& reply) {
  if (env.context.appRouting == nullptr) return writeNotFound(reply);
  writeAutoRouteReply(*env.context.appRouting, reply, true);
}

}  // namespace vk
