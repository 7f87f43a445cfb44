// The service's frame: the hand-over to the service dispatcher, the fixed order of the start,
// the control loop with its timers, and the fixed order of the stop. The real work is done by
// the parts it calls, each through a hook; an empty hook is a step skipped (its part is not
// in this build yet). The loop only schedules and logs: every check it schedules runs as a
// task of its own.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "core/config.h"
#include "core/service_name.h"
#include "platform/services.h"
#include "service/service_mode.h"
#include "service/service_root.h"
#include "systemdns/dns_conflict_policy.h"

namespace vk {

struct ServiceAPIContext;
class ServiceDiagnostics;

inline constexpr std::uint32_t kServiceWaitHintMs = 120000;
inline constexpr std::chrono::seconds kServiceGatewayCheckInterval{2};
inline constexpr std::chrono::seconds kServiceRecoveryWatchdogInterval{15};
inline constexpr std::chrono::seconds kServiceHeartbeatInterval{600};
inline constexpr std::chrono::seconds kNetworkChangeDebounce{1};

// The values of the last recovery check that the heartbeat line shows.
struct ServiceHeartbeatValues {
  bool dnsProxyEnabled = false;
  bool dnsProxyRunning = false;
  bool systemDNSLocalhost = false;
  bool appAutoRouteEnabled = false;
  bool appAutoRouteRunning = false;
  std::int64_t managedRoutes = 0;
};

// What the retirement of the legacy SharedAccess policy did and what failed.
using LegacyPolicyRetirement = DNSConflictPolicyRetirement;

struct ServiceHostHooks {
  // Start, in this order.
  std::function<LegacyPolicyRetirement()> retireLegacyDNSConflictPolicy;
  // Empty: the machine-wide configuration file.
  std::function<VeskConfig()> loadServiceConfig;
  // Starts the service API and gives its shutdown (which ends within 5 s), run on every way
  // out of the service's run.
  std::function<std::function<void()>()> startServiceAPIServer;
  std::function<void(const VeskConfig& config)> serviceStartupDNSRecovery;
  std::function<void()> ensureAppRoutesLoaded;
  std::function<void(const std::string& reason)> scheduleServiceRecovery;
  // Does nothing while one runs or while the service stops.
  std::function<void()> scheduleServiceGatewaySafetyCheck;
  // Starts watching network changes: the watch calls `signal` (from any thread) on a change
  // and the returned function stops it.
  std::function<std::function<void()>(std::function<void()> signal)> watchDNSNetworkChanges;
  std::function<ServiceHeartbeatValues()> lastServiceRecoveryStatus;

  // Stop, in this order.
  std::function<void()> clearServiceRecoveryQueued;
  std::function<void()> stopServiceAppAutoRoute;
  // Stops the DNS proxy (a start under way is cancelled at its next stage) and restores the
  // system DNS from the backup, then the TCP/IPv6 bindings.
  std::function<void()> stopServiceDNSProxyWithRestore;
};

// The hooks of the real service, wired to its parts.
ServiceHostHooks serviceHostHooks(ServiceRoot& root);

// The API's view of the root and the diagnostics worker that reads it; the worker must end
// after the server and before the root.
struct ServiceAPIWiring {
  std::shared_ptr<ServiceAPIContext> context;
  std::shared_ptr<ServiceDiagnostics> diagnostics;
};
ServiceAPIWiring wireServiceAPI(ServiceRoot& root);

// The control loop's wake-ups. Waiting is kept apart from taking them, so a test can step the
// loop with a fake clock: runReady() takes what is due at the clock's present moment.
class ServiceControlLoop {
 public:
  ServiceControlLoop(ServiceRoot& root, const ServiceHostHooks& hooks, platform::ServiceControlQueue& requests,
                     platform::ServiceStatusReporter report);
  ~ServiceControlLoop();
  ServiceControlLoop(const ServiceControlLoop&) = delete;
  ServiceControlLoop& operator=(const ServiceControlLoop&) = delete;

  // Creates, in this order: the gateway ticker, the watchdog ticker, the network watch, the
  // debounce timer (disarmed) and the heartbeat ticker.
  void start();
  // The network watch's one-slot signal: a signal while one is pending is the same signal.
  void networkSignal();
  // Takes the wake-ups ready now, one at a time (a random one when several are), until none is
  // left or a Stop or Shutdown is taken; then gives its command.
  std::optional<std::uint32_t> runReady();
  // Sleeps until a timer is due or a request or a signal arrives.
  void waitForWakeup();
  // Runs until Stop or Shutdown and gives its command.
  std::uint32_t run();
  // On the way out, in this order: the heartbeat ticker, the debounce timer, the network
  // watch, the watchdog ticker, the gateway ticker.
  void stopTimers();

  bool debounceArmed() const { return debounce_.armed; }

 private:
  using TimePoint = std::chrono::steady_clock::time_point;
  struct Ticker {
    std::chrono::nanoseconds period{};
    TimePoint next{};
    bool running = false;
  };
  struct Debounce {
    TimePoint due{};
    bool armed = false;
  };
  enum class Wakeup { heartbeat, gateway, debounce, network, watchdog, control };

  static bool due(const Ticker& t, TimePoint now) { return t.running && now >= t.next; }
  // The tick is taken; ticks missed meanwhile are dropped, so at most one waits per ticker.
  static void advance(Ticker& t, TimePoint now);
  void startTicker(Ticker& t, std::chrono::nanoseconds period, TimePoint now);
  std::optional<TimePoint> nextDeadline() const;
  void poke();
  void takeNetworkSignal();
  void heartbeat();
  void log(const std::string& line) const { root_.log(line); }

  ServiceRoot& root_;
  const ServiceHostHooks& hooks_;
  platform::ServiceControlQueue& requests_;
  platform::ServiceStatusReporter report_;
  Ticker gateway_, watchdog_, heartbeat_;
  Debounce debounce_;
  std::function<void()> stopNetworkWatch_;
  std::minstd_rand rng_;

  mutable std::mutex mu_;  // guards poked_
  std::condition_variable cv_;
  bool poked_ = false;
  // The one slot of the network-change signal.
  std::atomic<bool> networkSignaled_{false};
};

// The control handler that the dispatcher runs.
class vardelkinService {
 public:
  vardelkinService(ServiceRoot& root, ServiceHostHooks hooks) : root_(root), hooks_(std::move(hooks)) {}

  // The start, the control loop and the stop. The start arguments are not used.
  platform::ServiceExit Execute(const std::vector<std::string>& args, platform::ServiceControlQueue& requests,
                                const platform::ServiceStatusReporter& changes);

 private:
  ServiceRoot& root_;
  ServiceHostHooks hooks_;
};

}  // namespace vk
