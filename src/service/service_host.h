// The service's frame: the hand-over to the service dispatcher, the fixed order of the start,
// the control loop with its timers, and the fixed order of the stop. The real work is done by
// the parts it calls through one port. The loop only schedules and logs: every check it
// schedules runs as a task of its own.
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

// What the host asks of the service's parts.
class ServiceHostPort {
 public:
  // Ends what a step started; empty when nothing runs.
  using StopFn = std::function<void()>;
  // Called from any thread.
  using SignalFn = std::function<void()>;

  virtual ~ServiceHostPort() = default;

  // Start, in this order.
  virtual LegacyPolicyRetirement retireLegacyDNSConflictPolicy() = 0;
  virtual VeskConfig loadServiceConfig() = 0;
  // Starts the service API and gives its shutdown (which ends within 5 s), run on every way
  // out of the service's run; empty when no server could start.
  virtual StopFn startServiceAPIServer() = 0;
  virtual void serviceStartupDNSRecovery(const VeskConfig& config) = 0;
  virtual void ensureAppRoutesLoaded() = 0;
  virtual void scheduleServiceRecovery(const std::string& reason) = 0;
  // Does nothing while one runs or while the service stops.
  virtual void scheduleServiceGatewaySafetyCheck() = 0;
  // Starts watching network changes: the watch calls `signal` on a change and the returned
  // function stops it.
  virtual StopFn watchDNSNetworkChanges(SignalFn signal) = 0;
  virtual ServiceHeartbeatValues lastServiceRecoveryStatus() = 0;

  // Stop, in this order.
  virtual void clearServiceRecoveryQueued() = 0;
  virtual void stopServiceAppAutoRoute() = 0;
  // Stops the DNS proxy (a start under way is cancelled at its next stage) and restores the
  // system DNS from the backup, then the TCP/IPv6 bindings.
  virtual void stopServiceDNSProxyWithRestore() = 0;
};

// The real service's parts.
class ServiceRootHost final : public ServiceHostPort {
 public:
  explicit ServiceRootHost(ServiceRoot& root) : root_(root) {}

  LegacyPolicyRetirement retireLegacyDNSConflictPolicy() override;
  VeskConfig loadServiceConfig() override;
  StopFn startServiceAPIServer() override;
  void serviceStartupDNSRecovery(const VeskConfig& config) override;
  void ensureAppRoutesLoaded() override;
  void scheduleServiceRecovery(const std::string& reason) override;
  void scheduleServiceGatewaySafetyCheck() override;
  StopFn watchDNSNetworkChanges(SignalFn signal) override;
  ServiceHeartbeatValues lastServiceRecoveryStatus() override;
  void clearServiceRecoveryQueued() override;
  void stopServiceAppAutoRoute() override;
  void stopServiceDNSProxyWithRestore() override;

 private:
  ServiceRoot& root_;
};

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
  ServiceControlLoop(ServiceRoot& root, ServiceHostPort& host, platform::ServiceControlQueue& requests,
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
  ServiceHostPort& host_;
  platform::ServiceControlQueue& requests_;
  platform::ServiceStatusReporter report_;
  Ticker gateway_, watchdog_, heartbeat_;
  Debounce debounce_;
  ServiceHostPort::StopFn stopNetworkWatch_;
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
  vardelkinService(ServiceRoot& root, ServiceHostPort& host) : root_(root), host_(host) {}

  // The start, the control loop and the stop. The start arguments are not used.
  platform::ServiceExit Execute(const std::vector<std::string>& args, platform::ServiceControlQueue& requests,
                                const platform::ServiceStatusReporter& changes);

 private:
  ServiceRoot& root_;
  ServiceHostPort& host_;
};

}  // namespace vk
