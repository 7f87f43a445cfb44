/*
 * Carries the service from the dispatcher's hand-over to its stop. The dispatcher's callback
 * builds the root and its parts, and Execute starts them, sits in the control loop until Stop or
 * Shutdown, then takes them down. The loop has one thread: timers, control requests and network
 * signals are all taken by runReady(), and other threads only leave a mark and wake it through
 * poke().
 */
#include "service/service_host.h"

#include <utility>

#include "base/format.h"
#include "core/service_log.h"
#include "dnsproxy/dns_proxy_graph.h"
#include "platform/session.h"

namespace vk {
namespace {

constexpr std::string_view kProductName = "Vardelkin";

using platform::ServiceState;
using platform::ServiceStatus;

// Runs the function when the scope is left, however it is left.
class ScopeExit {
 public:
  // The function runs in a destructor, so an exception leaving it would end the process. An empty
  // one is skipped.
  explicit ScopeExit(std::function<void()> fn) : fn_(std::move(fn)) {}
  ~ScopeExit() {
    if (fn_) fn_();
  }
  ScopeExit(const ScopeExit&) = delete;
  ScopeExit& operator=(const ScopeExit&) = delete;

 private:
  std::function<void()> fn_;
};

}  // namespace

ServiceControlLoop::ServiceControlLoop(ServiceRoot& root, ServiceHostPort& host,
                                       platform::ServiceControlQueue& requests, platform::ServiceStatusReporter report)
    : root_(root), host_(host), requests_(requests), report_(std::move(report)), rng_(std::random_device{}()) {
  // Requests queued before this point wake nobody, but run() looks at the queue before its first
  // sleep and finds them.
  requests_.setWaker([this] { poke(); });
}

ServiceControlLoop::~ServiceControlLoop() {
  // The queue belongs to the caller and outlives the loop, while the waker holds `this`.
  requests_.setWaker(nullptr);
  // The member is emptied before the call, so the watch is stopped once even when stopTimers() has
  // already run.
  if (stopNetworkWatch_) std::exchange(stopNetworkWatch_, nullptr)();
}

void ServiceControlLoop::startTicker(Ticker& t, std::chrono::nanoseconds period, TimePoint now) {
  t.period = period;
  // The first tick comes a full period after the start, not at once.
  t.next = now + period;
  t.running = true;
}

void ServiceControlLoop::start() {
  const TimePoint now = root_.clock().steadyNow();
  startTicker(gateway_, kServiceGatewayCheckInterval, now);
  startTicker(watchdog_, kServiceRecoveryWatchdogInterval, now);
  stopNetworkWatch_ = host_.watchDNSNetworkChanges([this] { networkSignal(); });
  debounce_ = Debounce{};
  // The clock is read again, so the time spent on setting up the network watch does not shorten
  // the first heartbeat period.
  startTicker(heartbeat_, kServiceHeartbeatInterval, root_.clock().steadyNow());
}

void ServiceControlLoop::advance(Ticker& t, TimePoint now) {
  t.next += t.period;
  // Jumps past all missed ticks but stays on the original grid. With a 2 s period, next at 10 s
  // and now at 15 s, the line above gives 12; (15 - 12) / 2 is 1, so two more periods give 16.
  if (t.next <= now) t.next += t.period * ((now - t.next) / t.period + 1);
}

void ServiceControlLoop::poke() {
  {
    std::lock_guard lock(mu_);
    // Set under the lock, so a poke cannot fall between the waiter's check and its sleep and get
    // lost.
    poked_ = true;
  }
  cv_.notify_one();
}

void ServiceControlLoop::networkSignal() {
  // Called on the notification threads: a full slot drops the signal without taking a lock.
  if (networkSignaled_.exchange(true)) return;
  // The slot is filled before the poke, so the woken loop is sure to see it.
  poke();
}

void ServiceControlLoop::takeNetworkSignal() { networkSignaled_.store(false); }

void ServiceControlLoop::heartbeat() {
  // Shows the values of the last recovery check; it does not run a new one.
  const ServiceHeartbeatValues v = host_.lastServiceRecoveryStatus();
  log(
      sformat("%s service heartbeat. PID=%d dnsEnabled=%v dnsRunning=%v dnsLocal=%v autoEnabled=%v autoRunning=%v "
              "routes=%d",
              kProductName, platform::currentProcessId(), v.dnsProxyEnabled, v.dnsProxyRunning, v.systemDNSLocalhost,
              v.appAutoRouteEnabled, v.appAutoRouteRunning, v.managedRoutes));
}

std::optional<std::uint32_t> ServiceControlLoop::runReady() {
  for (;;) {
    // The clock and all sources are looked at afresh after each wake-up taken, so work that became
    // due meanwhile joins the next draw.
    const TimePoint now = root_.clock().steadyNow();
    const bool signaled = networkSignaled_.load();
    // One place for each Wakeup value; a new value needs a larger array.
    Wakeup ready[6];
    std::size_t n = 0;
    if (due(heartbeat_, now)) ready[n++] = Wakeup::heartbeat;
    if (due(gateway_, now)) ready[n++] = Wakeup::gateway;
    if (debounce_.armed && now >= debounce_.due) ready[n++] = Wakeup::debounce;
    if (signaled) ready[n++] = Wakeup::network;
    if (due(watchdog_, now)) ready[n++] = Wakeup::watchdog;
    if (!requests_.empty()) ready[n++] = Wakeup::control;
    if (n == 0) return std::nullopt;

    // A fixed order would let a source that is always ready hold back the ones behind it, a Stop
    // among them. A single candidate is taken without a draw.
    switch (ready[n == 1 ? 0 : rng_() % n]) {
      case Wakeup::heartbeat:
        advance(heartbeat_, now);
        heartbeat();
        break;
      case Wakeup::gateway:
        advance(gateway_, now);
        host_.scheduleServiceGatewaySafetyCheck();
        break;
      case Wakeup::debounce:
        debounce_.armed = false;
        host_.scheduleServiceRecovery("network_link_change");
        break;
      case Wakeup::network:
        // Emptied before the timer is looked at, so a signal arriving from here on counts as a new
        // one. Signals at 0, 0.3 and 0.9 s arm the timer once and give one recovery, at about 1 s.
        takeNetworkSignal();
        // Later signals of a burst neither queue nor extend the timer.
        if (!debounce_.armed) debounce_ = Debounce{now + kNetworkChangeDebounce, true};
        break;
      case Wakeup::watchdog:
        advance(watchdog_, now);
        host_.scheduleServiceRecovery("watchdog");
        break;
      case Wakeup::control: {
        const auto request = requests_.tryPop();
        if (!request) break;
        switch (request->command) {
          case platform::kServiceControlInterrogate:
            report_(request->currentStatus);
            break;
          case platform::kServiceControlStop:
          case platform::kServiceControlShutdown:
            // Leaves at once; timers that are due and requests still queued are not taken any
            // more.
            return request->command;
          default:
            log(sformat("Unexpected service control: %v", request->command));
        }
        break;
      }
    }
  }
}

std::optional<ServiceControlLoop::TimePoint> ServiceControlLoop::nextDeadline() const {
  std::optional<TimePoint> next;
  const auto consider = [&next](TimePoint t) {
    if (!next || t < *next) next = t;
  };
  for (const Ticker* t : {&heartbeat_, &gateway_, &watchdog_}) {
    if (t->running) consider(t->next);
  }
  if (debounce_.armed) consider(debounce_.due);
  return next;
}

void ServiceControlLoop::waitForWakeup() {
  const std::optional<TimePoint> deadline = nextDeadline();
  std::unique_lock lock(mu_);
  // A poke that came after runReady() found nothing is remembered here and skips the sleep.
  if (!poked_) {
    if (!deadline) {
      cv_.wait(lock, [this] { return poked_; });
    } else {
      const auto left = *deadline - root_.clock().steadyNow();
      // A deadline already passed means no sleep at all. Waking early is harmless, since
      // runReady() checks each source itself.
      if (left > std::chrono::nanoseconds::zero()) cv_.wait_for(lock, left, [this] { return poked_; });
    }
  }
  // One reset covers any number of pokes, because the next runReady() drains all sources.
  poked_ = false;
}

std::uint32_t ServiceControlLoop::run() {
  for (;;) {
    if (auto command = runReady()) return *command;
    waitForWakeup();
  }
}

void ServiceControlLoop::stopTimers() {
  heartbeat_.running = false;
  debounce_.armed = false;
  if (stopNetworkWatch_) std::exchange(stopNetworkWatch_, nullptr)();
  watchdog_.running = false;
  gateway_.running = false;
}

platform::ServiceExit vardelkinService::Execute(const std::vector<std::string>&,
                                                platform::ServiceControlQueue& requests,
                                                const platform::ServiceStatusReporter& changes) {
  root_.serviceStopping.store(0);
  changes(ServiceStatus{.state = ServiceState::startPending, .waitHintMs = kServiceWaitHintMs});
  root_.log(sformat("%s service starting. PID=%d", kProductName, platform::currentProcessId()));

  const LegacyPolicyRetirement retired = host_.retireLegacyDNSConflictPolicy();
  if (!retired.actions.empty() || !retired.errors.empty()) {
    root_.log(sformat("Legacy SharedAccess policy retirement: actions=%v errors=%v", retired.actions, retired.errors));
  }
  const VeskConfig config = host_.loadServiceConfig();
  // Applied before the API starts, so its first answers already rest on the loaded configuration.
  root_.dnsProxy().activeDNSProxyConfig.applyServiceDNSProxyConfig("service_start", config);

  // From here on the API answers, also while the start is still pending.
  std::function<void()> shutdownAPI = host_.startServiceAPIServer();
  // Declared after shutdownAPI, which it refers to, and before the loop. On leaving, the loop is
  // destroyed first and the API shut down next, so the API keeps answering during the whole stop.
  const ScopeExit apiGuard([&shutdownAPI] {
    if (shutdownAPI) shutdownAPI();
  });

  // A failure of any of these is logged by its part; the start goes on to RUNNING.
  host_.serviceStartupDNSRecovery(config);
  host_.ensureAppRoutesLoaded();

  // Stop and Shutdown are announced as accepted only now; the pending status above names no
  // controls.
  changes(ServiceStatus{.state = ServiceState::running,
                        .controlsAccepted = platform::kServiceAcceptStop | platform::kServiceAcceptShutdown});
  // This check is what starts the proxy and the automatic routing when the configuration asks.
  host_.scheduleServiceRecovery("service_start");
  // Asked for here because the loop's own gateway ticker first fires 2 s after its start, and the
  // watchdog after 15 s.
  host_.scheduleServiceGatewaySafetyCheck();

  ServiceControlLoop loop(root_, host_, requests, changes);
  loop.start();
  const std::uint32_t command = loop.run();

  root_.log(sformat("%s service stopping. cmd=%v", kProductName, command));
  changes(ServiceStatus{.state = ServiceState::stopPending, .waitHintMs = kServiceWaitHintMs});
  // Set before any part is stopped, so that no new gateway check begins while the proxy is being
  // taken down.
  root_.serviceStopping.store(1);
  host_.clearServiceRecoveryQueued();
  host_.stopServiceAppAutoRoute();
  // Blocks the loop's thread until the system DNS is restored; the 120 s wait hint covers it.
  host_.stopServiceDNSProxyWithRestore();
  // The loop takes no more wake-ups once run() has returned, so ticks and network signals during
  // the restore start nothing.
  loop.stopTimers();
  return {};
}

int runServiceMode() {
  const Status ran = platform::runServiceDispatcher(
      kServiceName, [](const std::vector<std::string>& args, platform::ServiceControlQueue& requests,
                       const platform::ServiceStatusReporter& report) {
        // Built inside the callback, so the parts live exactly as long as one run; the root is
        // declared first because the other two refer to it, and it goes last.
        ServiceRoot root;
        ServiceRootHost host(root);
        vardelkinService service(root, host);
        return service.Execute(args, requests, report);
      });
  if (!ran) {
    serviceLogf("Service run error: %v", ran.error());
    return 1;
  }
  return 0;
}

}  // namespace vk
