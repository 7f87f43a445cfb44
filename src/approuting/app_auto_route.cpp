/*
 * Repeats a route pass and an expiry clean-up on a background thread. A start goes through its
 * refusals without the lock, then takes appAutoRouteMu, makes a new stop signal and launches the
 * thread. The loop runs one pass at once and one more for each tick, until its own signal is
 * raised. The shared pointer to that signal doubles as the worker's identity, so an ending thread
 * can tell whether it is still current. The same mutex guards the last pass, which the status call
 * copies out.
 */
#include "approuting/app_auto_route.h"

#include "base/format.h"
#include "core/build_info.h"
#include "core/config_files.h"
#include "core/service_log.h"
#include "platform/session.h"

namespace vk {
namespace {

class SteadyTicker final : public AppRouteTicker {
 public:
  explicit SteadyTicker(std::chrono::nanoseconds interval)
      : interval_(interval), due_(std::chrono::steady_clock::now() + interval) {}

  // The signal is checked before the clock, so a raised stop wins over a tick that is already due.
  // When the wait times out, the loop reads the clock again and takes the tick from there.
  bool waitTick(AppRouteStopSignal& stop) override {
    for (;;) {
      if (stop.raised()) return false;
      const auto now = std::chrono::steady_clock::now();
      if (now >= due_) {
        due_ = nextAppRouteTickAfter(due_, interval_, now);
        return true;
      }
      if (stop.waitUntil(due_)) return false;
    }
  }

 private:
  std::chrono::nanoseconds interval_;
  std::chrono::steady_clock::time_point due_;
};

}  // namespace

// The flag changes under the mutex so that a waiter cannot miss the wake-up between testing it and
// going to sleep.
void AppRouteStopSignal::raise() {
  {
    std::lock_guard lock(mu_);
    raised_ = true;
  }
  cv_.notify_all();
}

bool AppRouteStopSignal::raised() const {
  std::lock_guard lock(mu_);
  return raised_;
}

// The predicate is tested before sleeping and again at the deadline, so an already raised signal
// returns true at once and a spurious wake-up does not end the wait.
bool AppRouteStopSignal::waitUntil(std::chrono::steady_clock::time_point until) {
  std::unique_lock lock(mu_);
  return cv_.wait_until(lock, until, [this] { return raised_; });
}

std::unique_ptr<AppRouteTicker> makeSteadyAppRouteTicker(std::chrono::nanoseconds interval) {
  return std::make_unique<SteadyTicker>(interval);
}

std::chrono::steady_clock::time_point nextAppRouteTickAfter(std::chrono::steady_clock::time_point due,
                                                            std::chrono::nanoseconds interval,
                                                            std::chrono::steady_clock::time_point now) {
  // Also keeps the division below from dividing by zero.
  if (interval <= std::chrono::nanoseconds::zero()) return now;
  if (now < due) return due;
  // Whole intervals gone by since due. With due 2 s, interval 2 s and now 7 s, missed is 2 and the
  // result 2 + 3 * 2 = 8 s. With now equal to due it is 0, giving due + interval.
  const auto missed = (now - due) / interval;
  return due + (missed + 1) * interval;
}

AppAutoRouteWorker::AppAutoRouteWorker(AppRouteTable& table, AppRoutingHooks& hooks, VPNDriverGuard& vpnDriver,
                                       const std::atomic<int>& serviceStopping, AppRouteTickerFactory tickers)
    : table_(table),
      hooks_(hooks),
      vpnDriver_(vpnDriver),
      serviceStopping_(serviceStopping),
      tickers_(std::move(tickers)) {
  if (!tickers_) tickers_ = makeSteadyAppRouteTicker;
}

AppAutoRouteWorker::~AppAutoRouteWorker() {
  std::vector<WorkerThread> threads;
  {
    std::lock_guard lock(appAutoRouteMu);
    if (appAutoRouteStopSignal) appAutoRouteStopSignal->raise();
    appAutoRouteStopSignal.reset();
    appAutoRouteRunning.store(0);
    // The threads are taken out under the lock but joined without it: an ending worker needs
    // appAutoRouteMu in runPass and finishServiceAppAutoRoute, so joining while holding it would
    // deadlock.
    threads.swap(threads_);
  }
  for (WorkerThread& t : threads) t.thread.join();
}

void AppAutoRouteWorker::log(const std::string& line) const {
  if (hooks_.log) {
    hooks_.log(line);
  } else {
    writeServiceLogLine(line);
  }
}

VeskConfig AppAutoRouteWorker::loadConfig() const {
  return hooks_.loadServiceConfig ? hooks_.loadServiceConfig() : loadServiceConfig();
}

Status AppAutoRouteWorker::startServiceAppAutoRouteDetailed() {
  if (serviceStopping_.load() != 0) return fail("служба останавливается");
  const VeskConfig config = loadConfig();
  if (hooks_.gatewayAvailable && !hooks_.gatewayAvailable(config.Gateway, std::chrono::nanoseconds::zero())) {
    const std::string message = hooks_.gatewayUnavailableMessage ? hooks_.gatewayUnavailableMessage(config) : "";
    log(sformat("App Auto-route blocked: %s", message));
    return fail(message);
  }
  if (const std::string reason = vpnDriver_.blockReason(config); !reason.empty()) {
    log(sformat("App Auto-route %s", reason));
    return fail(reason);
  }
  // Asked afresh, as the proxy's start does.
  if (vpnDriver_.consentActive(config)) {
    auto protection = vpnDriver_.protectAfresh(config);
    if (!protection) {
      log(sformat("App Auto-route blocked: SoftEther protection failed: %v", protection.error()));
      return fail(protection.error().wrap("защита старого драйвера SoftEther не включена"));
    }
    log(*protection);
  }

  std::lock_guard lock(appAutoRouteMu);
  // Tested under the lock, so of two starts that both got through the checks above only one
  // creates a thread; the other still reports success.
  if (appAutoRouteRunning.load() != 0) return {};
  // Threads of workers that have ended.
  std::erase_if(threads_, [](WorkerThread& t) {
    // Joining under the lock is possible here because done is set after appAutoRouteLoop has
    // returned, when the thread no longer needs the mutex.
    if (!t.done->load()) return false;
    t.thread.join();
    return true;
  });
  auto signal = std::make_shared<AppRouteStopSignal>();
  appAutoRouteStopSignal = signal;
  appAutoRouteRunning.store(1);
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The thread holds its own reference to the signal, so a stop may drop the member while this
  // worker still reads its copy.
  threads_.push_back({std::thread([this, signal, done] {
                        appAutoRouteLoop(kAppAutoRouteInterval, signal);
                        done->store(true);
                      }),
                      done});
  return {};
}

bool AppAutoRouteWorker::stopServiceAppAutoRoute() {
  std::lock_guard lock(appAutoRouteMu);
  if (appAutoRouteStopSignal) {
    appAutoRouteStopSignal->raise();
    appAutoRouteStopSignal.reset();
    appAutoRouteRunning.store(0);
  }
  return true;
}

void AppAutoRouteWorker::finishServiceAppAutoRoute(const std::shared_ptr<AppRouteStopSignal>& signal) {
  std::lock_guard lock(appAutoRouteMu);
  // After a stop the member is empty, and after a restart it is another signal; in both cases the
  // state is no longer this worker's to clear.
  if (appAutoRouteStopSignal != signal) return;
  appAutoRouteRunning.store(0);
  appAutoRouteStopSignal.reset();
}

void AppAutoRouteWorker::appAutoRouteLoop(std::chrono::nanoseconds interval,
                                          std::shared_ptr<AppRouteStopSignal> signal) {
  log(sformat("App Auto-route background worker started interval=%s", formatDuration(interval)));
  // Made before the first pass, so the steady ticker counts from here: if that pass takes 3 s, the
  // tick due at 2 s follows at once.
  std::unique_ptr<AppRouteTicker> ticker = tickers_(interval);
  runPass("initial");
  while (ticker->waitTick(*signal)) runPass("tick");
  log("App Auto-route background worker stopped");
  finishServiceAppAutoRoute(signal);
  ticker.reset();
}

void AppAutoRouteWorker::runPass(const std::string& label) {
  // The clean-up rewrites the journal in any case, also for the sightings of the pass.
  bool journalDue = false;
  ServiceAppRoutesResponse pass = table_.applyAppRoutesForTargets({}, &journalDue);
  const ServiceManagedRoutesResponse cleanup = table_.cleanupExpiredAppRoutes(false);
  if (cleanup.Cleared > 0 || cleanup.Failed > 0) {
    log(sformat("App Auto-route TTL cleanup %s: expired=%d cleared=%d failed=%d managed=%d", label, cleanup.Expired,
                cleanup.Cleared, cleanup.Failed, cleanup.Count));
  }
  const bool changedSomething = pass.Added > 0 || pass.Changed > 0 || pass.Failed > 0;
  // Built before the pass is moved into appAutoRouteLastPass below. It is logged only if something
  // was added, changed or failed, so a pass that finds its routes in place stays silent.
  const std::string line = sformat(
      "App Auto-route %s: connections=%d candidates=%d added=%d changed=%d already=%d skipped=%d failed=%d managed=%d",
      label, pass.Connections, pass.Candidates, pass.Added, pass.Changed, pass.Already, pass.Skipped, pass.Failed,
      pass.ManagedRoutes);
  {
    std::lock_guard lock(appAutoRouteMu);
    appAutoRouteLastPass = std::move(pass);
  }
  if (changedSomething) log(line);
}

ServiceAppRoutesResponse AppAutoRouteWorker::currentAppAutoRouteStatus() {
  ServiceAppRoutesResponse status;
  {
    std::lock_guard lock(appAutoRouteMu);
    status = appAutoRouteLastPass;
  }
  // An empty Build marks that no pass has been stored yet.
  if (status.Build.empty()) {
    status = ServiceAppRoutesResponse{};
    status.Message = "app auto-route status";
    status.Gateway = loadConfig().Gateway;
  }
  status.OK = true;
  status.Build = std::string(buildLabel);
  status.PID = hooks_.processID != 0 ? hooks_.processID : platform::currentProcessId();
  status.ManagedRoutes = table_.currentAppRoutesCount();
  return status;
}

}  // namespace vk
