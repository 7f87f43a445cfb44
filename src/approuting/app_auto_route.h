// The auto-route worker: a route pass over all tracked applications and an expiry clean-up at
// once and then every 2 s, on a thread of its own, until its stop signal is raised. At most one
// worker is current; a stop does not wait, so an old worker may finish its pass beside a new
// one, and its end never touches the new worker's state.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "approuting/app_records.h"
#include "approuting/app_route_table.h"
#include "approuting/app_routing_hooks.h"
#include "base/result.h"
#include "core/vpn_driver_guard.h"

namespace vk {

inline constexpr std::chrono::seconds kAppAutoRouteInterval{2};

// Raised once; every waiter then sees it.
class AppRouteStopSignal {
 public:
  void raise();
  bool raised() const;
  // Waits until the signal is raised or the time has come; true when raised.
  bool waitUntil(std::chrono::steady_clock::time_point until);

 private:
  mutable std::mutex mu_;
  std::condition_variable cv_;
  bool raised_ = false;
};

// The worker's 2 s clock. A tick that comes due during a pass is kept for when the pass ends;
// further ticks meanwhile are dropped.
class AppRouteTicker {
 public:
  virtual ~AppRouteTicker() = default;
  // True for a tick, false once the signal is raised.
  virtual bool waitTick(AppRouteStopSignal& stop) = 0;
};
using AppRouteTickerFactory = std::function<std::unique_ptr<AppRouteTicker>(std::chrono::nanoseconds interval)>;

// Ticks at start + k * interval on the steady clock.
std::unique_ptr<AppRouteTicker> makeSteadyAppRouteTicker(std::chrono::nanoseconds interval);
// The first tick time after `now` of the ticks `due`, `due` + interval, ...: the ones missed
// while a pass ran count as one.
std::chrono::steady_clock::time_point nextAppRouteTickAfter(std::chrono::steady_clock::time_point due,
                                                            std::chrono::nanoseconds interval,
                                                            std::chrono::steady_clock::time_point now);

class AppAutoRouteWorker {
 public:
  AppAutoRouteWorker(AppRouteTable& table, AppRoutingHooks& hooks, VPNDriverGuard& vpnDriver,
                     const std::atomic<int>& serviceStopping, AppRouteTickerFactory tickers = {});
  // Stops the current worker and waits for every worker thread: they reach into the table.
  ~AppAutoRouteWorker();
  AppAutoRouteWorker(const AppAutoRouteWorker&) = delete;
  AppAutoRouteWorker& operator=(const AppAutoRouteWorker&) = delete;

  // Refuses, in this order: the service stops ("служба останавливается"), the gateway does not
  // answer a fresh probe, the VPN driver blocks routing, the protection for a consented risky
  // driver fails. Then starts a worker unless one is current.
  Status startServiceAppAutoRouteDetailed();
  // Raises the current worker's signal and forgets it; never waits. Always true.
  bool stopServiceAppAutoRoute();
  // The last pass of any worker, or a fresh record before the first; always with "ok" true
  // and the current build, process id and route count.
  ServiceAppRoutesResponse currentAppAutoRouteStatus();
  bool running() const { return appAutoRouteRunning.load() != 0; }

  std::atomic<int> appAutoRouteRunning{0};

 private:
  void appAutoRouteLoop(std::chrono::nanoseconds interval, std::shared_ptr<AppRouteStopSignal> signal);
  void runPass(const std::string& label);
  void finishServiceAppAutoRoute(const std::shared_ptr<AppRouteStopSignal>& signal);
  void log(const std::string& line) const;
  VeskConfig loadConfig() const;

  AppRouteTable& table_;
  AppRoutingHooks& hooks_;
  VPNDriverGuard& vpnDriver_;
  const std::atomic<int>& serviceStopping_;
  AppRouteTickerFactory tickers_;

  std::mutex appAutoRouteMu;
  std::shared_ptr<AppRouteStopSignal> appAutoRouteStopSignal;
  ServiceAppRoutesResponse appAutoRouteLastPass;
  struct WorkerThread {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::vector<WorkerThread> threads_;  // under appAutoRouteMu
};

}  // namespace vk
