// Application routing in the service: the route table with its journal, the auto-route worker
// and the connections answer, built once by the service root around the hooks it is given.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "approuting/app_auto_route.h"
#include "approuting/app_records.h"
#include "approuting/app_route_table.h"
#include "approuting/app_routing_hooks.h"
#include "base/clock.h"
#include "core/app_route_calls.h"

namespace vk {

class AppRouting {
 public:
  AppRouting(const Clock& clock, const std::atomic<int>& serviceStopping, AppRoutingHooks hooks,
             VPNDriverGuard& vpnDriver, AppRouteTickerFactory tickers = {});
  AppRouting(const AppRouting&) = delete;
  AppRouting& operator=(const AppRouting&) = delete;

  // The tracked processes and their connections; the given targets (after normalisation) in
  // place of the configured list for this call only. Never fails.
  ServiceAppConnectionsResponse currentAppConnectionsStatusFor(const std::vector<std::string>& targets);

  // The record through which the rest of the service reaches this object.
  AppRouteCalls calls();

  AppRouteTable& table() { return table_; }
  AppAutoRouteWorker& worker() { return worker_; }
  AppRoutingHooks& hooks() { return hooks_; }

 private:
  AppRoutingHooks hooks_;
  AppRouteTable table_;
  AppAutoRouteWorker worker_;  // last: its threads end before the table goes
};

}  // namespace vk
