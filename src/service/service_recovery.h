// The recovery check: brings the running service back in line with its configuration (the DNS
// proxy, the system DNS, the TCP/IPv6 bindings, the app routes and the auto-route worker), and
// the scheduling that runs at most one scheduled check at a time and folds the requests that
// arrive meanwhile into one more run. Everything it reads or changes goes through the ports it
// is given, so the check's table can be run over fakes.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/json.h"
#include "base/result.h"
#include "core/app_route_calls.h"
#include "core/config.h"
#include "core/vpn_driver_guard.h"
#include "dnsproxy/dns_routes.h"
#include "dnsproxy/gateway_guard_port.h"
#include "dnsproxy/proxy_control_port.h"
#include "dnsproxy/proxy_socket_port.h"
#include "dnsproxy/route_work_port.h"
#include "dnsproxy/system_dns_port.h"
#include "systemdns/dns_backup_item.h"
#include "systemdns/dns_backup_recovery.h"
#include "systemdns/dns_port_bindings.h"
#include "systemdns/dns_switch.h"
#include "systemdns/service_recovery_status.h"

namespace vk {

inline constexpr std::chrono::seconds kRecoveryGatewayMaxAge{10};
inline constexpr std::chrono::seconds kRecoveryWatchdogLogWindow{300};

// The parts of the world the check reaches, each set once by the service.
struct ServiceRecoveryPorts {
  SystemDNSPort& systemDNS;
  VPNDriverGuard& vpnDriver;
  GatewayGuardPort& gateway;
  RouteWorkPort& routes;
  ProxySocketPort& socket;
  ProxyControlPort& proxy;
  // The service operations lock, held throughout a check.
  std::mutex& serviceOperationMu;
  const std::atomic<int>& serviceStopping;
};

// The plain values of the check; one left empty gets the service's own at construction (the
// machine-wide configuration, this process's id, the service log, a detached thread).
struct ServiceRecoveryDeps {
  std::function<VeskConfig()> loadServiceConfig;
  std::function<std::int64_t()> processID;
  // The app routes and the auto-route worker.
  AppRouteCalls appRoutes;
  std::function<void(const std::string& line)> log;
  // Runs a scheduled check on a background task.
  std::function<void(std::function<void()>)> runTask;
};

class ServiceRecovery {
 public:
  const ServiceRecoveryDeps& deps() const { return deps_; }
  ServiceRecovery(ServiceRecoveryPorts ports, ServiceRecoveryDeps deps, const Clock& clock = systemClock());
  const ServiceRecoveryPorts& ports() const { return ports_; }
  // Waits for a scheduled task still under way.
  ~ServiceRecovery();
  void waitForScheduledChecks();
  ServiceRecovery(const ServiceRecovery&) = delete;
  ServiceRecovery& operator=(const ServiceRecovery&) = delete;

  // Starts a check task, or, while one runs, asks for one more run ("watchdog" excepted).
  // Does nothing while the service stops.
  void scheduleServiceRecovery(const std::string& reason);
  // Holds serviceOperationMu throughout.
  ServiceRecoveryStatus serviceRecoveryCheck(const std::string& reason);
  // A snapshot that changes nothing, stored as the last result.
  ServiceRecoveryStatus currentServiceRecoveryStatus(const std::string& reason);
  void setServiceRecoveryLast(const ServiceRecoveryStatus& status);
  ServiceRecoveryStatus lastServiceRecoveryStatus();
  // "system_dns_localhost" of the stored result as it stands: false before the first store, and
  // nothing is read or stored meanwhile (the proxy's fast status polls it).
  bool storedSystemDNSLocalhost();
  // The service itself has just changed the Windows DNS: the stored result says where it points
  // now, so the proxy's fast status does not wait for the next check to tell.
  void noteSystemDNSLocalhost(bool localhost);
  // At the service's stop: the queued re-run is dropped.
  void clearServiceRecoveryQueued() { serviceRecoveryQueued.store(0); }

  bool scheduledRunning() const { return serviceRecoveryRunning.load() != 0; }

 private:
  struct CheckRun;
  using DNSRowTest = bool (ServiceRecovery::*)(const CheckRun&) const;
  using DNSRowAction = void (ServiceRecovery::*)(CheckRun&);
  struct DNSRow {
    DNSRowTest applies;
    DNSRowAction act;
  };
  static const DNSRow kDNSRows[];

  // What one check reads before it decides, and what it did.
  void readDNSInputs(CheckRun& run);
  // The DNS decision: the first row of kDNSRows that applies acts.
  void decideDNS(CheckRun& run);
  void cleanUpExpiredAppRoutes(CheckRun& run);
  void reconcileAutoRouteWorker(CheckRun& run);
  ServiceRecoveryStatus record(const std::string& reason, CheckRun& run);

  bool backupAwaitsConfirmation(const CheckRun& run) const;
  bool proxySwitchedOff(const CheckRun& run) const;
  bool gatewayBlocked(const CheckRun& run) const;
  bool vpnDriverUnsafe(const CheckRun& run) const;
  bool startUnderWay(const CheckRun& run) const;
  bool proxyKept(const CheckRun& run) const;
  bool proxyNotRunning(const CheckRun& run) const;
  bool always(const CheckRun&) const { return true; }

  void waitForBackupConfirmation(CheckRun& run);
  void stopOrRestoreLeftover(CheckRun& run);
  void enforceGatewayFailSafe(CheckRun& run);
  void stopForUnsafeDriver(CheckRun& run);
  void noteStartUnderWay(CheckRun& run);
  void takeOverKeptProxy(CheckRun& run);
  void startProxy(CheckRun& run);
  void keepServingProxyInLine(CheckRun& run);

  // The proxy's stop step; a failure carries the proxy's own last error (a kept proxy says why).
  void stopProxy(CheckRun& run);
  void restoreLeftoverDNS(CheckRun& run, const std::string& why);
  void restoreBindings(CheckRun& run);

  void runScheduled(const std::string& reason);
  void startTask(const std::string& reason);
  bool stopping() const;
  void log(const std::string& line) const;
  ServiceRecoveryStatus assemble(const std::string& reason, const VeskConfig& config, std::string message);

  ServiceRecoveryPorts ports_;
  ServiceRecoveryDeps deps_;
  const Clock& clock_;

  std::atomic<int> serviceRecoveryRunning{0};
  std::atomic<int> serviceRecoveryQueued{0};

  std::mutex serviceRecoveryLastMu;
  ServiceRecoveryStatus serviceRecoveryLast;

  std::mutex serviceRecoveryLogMu;
  std::string serviceRecoveryLogSummary;
  std::optional<std::chrono::steady_clock::time_point> serviceRecoveryLogAt;

  std::mutex tasksMu_;
  std::condition_variable tasksDone_;
  int tasks_ = 0;
};

}  // namespace vk
