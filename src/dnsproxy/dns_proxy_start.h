// The life of the service's DNS proxy: the staged start that takes it from an accepted command
// to a socket on UDP port 53 with the Windows DNS pointed at it, and the one stop step that
// every way out goes through: the Windows DNS is restored while the socket still answers, and
// the socket closes only once Windows lists no address of the proxy (or the service exits).
//
// Every stage is named in the run state's start stage, which the GUI polls. Each stage after
// the DNS backup check begins with a look at the stop request, so a stop never waits for a
// stage: the start notices it and undoes what it made through the same stop step. A failed
// stage leaves its failure code and a Russian text in the last error.
//
// The outside work (the backup verdict, the gateway ping, the driver checks, the owners of port
// 53, the binding, TCP/IPv6, the route, the Windows DNS, the reader and the validator) comes in
// through ports, so tests drive every stage with fakes.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "core/config.h"
#include "core/vpn_driver_guard.h"
#include "dnsproxy/dns_proxy_status_record.h"
#include "dnsproxy/dns_routes.h"
#include "dnsproxy/gateway_guard_port.h"
#include "dnsproxy/proxy_run_port.h"
#include "dnsproxy/proxy_socket_port.h"
#include "dnsproxy/proxy_state.h"
#include "dnsproxy/route_work_port.h"
#include "dnsproxy/system_dns_port.h"
#include "systemdns/dns_backup_recovery.h"
#include "systemdns/dns_ipv6_status.h"
#include "systemdns/dns_port_bindings.h"

namespace vk {

inline constexpr const char* kDNSProxyCancelledText = "запуск DNS-прокси отменён";
// A start asked for once the service stops: nothing begins.
inline constexpr const char* kDNSProxyServiceStoppingText = "служба останавливается";
// A stop whose restore failed while the Windows DNS still lists the proxy: the proxy goes on
// answering (%s: its address), and the last error says so, followed by what the user can do.
inline constexpr const char* kDNSProxyKeptServingFormat =
    "Системный DNS не восстановлен, поэтому DNS-прокси продолжает отвечать на %s: без него Windows осталась бы без "
    "DNS.";
inline constexpr const char* kDNSProxyKeptServingRetryText =
    "Когда причина будет устранена, нажмите «Остановить» ещё раз; подробности в журнале службы.";

// The parts of the world the start and the stop reach, each set once by the service.
struct DNSProxyStartPorts {
  SystemDNSPort& systemDNS;
  VPNDriverGuard& vpnDriver;
  GatewayGuardPort& gateway;
  RouteWorkPort& routes;
  ProxySocketPort& socket;
  ProxyRunPort& run;
  // The service is stopping: no start is claimed, and one under way is cancelled at its next
  // stage as by a stop request. The flag never goes back, unlike the stop request that a claim
  // clears.
  const std::atomic<int>& serviceStopping;
};

// The plain values of the start and the stop.
struct DNSProxyStartHooks {
  std::function<void(const std::string& line)> log;  // the service log when empty, set at construction
  // How long a stop waits for a start under way to end.
  std::chrono::nanoseconds stopWaitsForStart = kDNSProxyStopWaitsForStart;
};

// The restore reason of a stop the user or the service asked for.
inline constexpr const char* kDNSProxyStopReason = "остановка DNS-прокси";

class DNSProxyLifecycle {
 public:
  DNSProxyLifecycle(DNSProxyRunState& state, DNSProxyStartPorts ports, DNSProxyStartHooks hooks = {});
  // Asks a start still running to stop, and waits for its task.
  ~DNSProxyLifecycle();
  DNSProxyLifecycle(const DNSProxyLifecycle&) = delete;
  DNSProxyLifecycle& operator=(const DNSProxyLifecycle&) = delete;

  // Answers at once ("accepted"); a claimed start runs as a background task. Refused (false,
  // the last error kDNSProxyServiceStoppingText) once the service stops. While a stop is under
  // way the start is decided in that task once the stop has ended.
  bool queueServiceDNSProxyStart(const VeskConfig& config);
  // The same, but a claimed start runs in the caller's thread and its result is returned; it
  // waits for a stop under way.
  bool startServiceDNSProxy(const VeskConfig& config);
  // Only for the holder of the start slot.
  bool startServiceDNSProxyClaimed(const VeskConfig& config);
  // The one way out of the proxy: a start under way is asked to stop and waited for; then the
  // exact DNS restore (with `reason`) while the socket answers, and the TCP/IPv6 restore. When
  // the Windows DNS still lists the proxy afterwards, the proxy goes on serving (kept; its last
  // error says why and what to do) and the bindings stay: Windows must never point at a proxy
  // that is gone. A service on its way out closes it anyway.
  // A kept proxy's last error begins with `keptNote` when one is given (the fail-safe's cause).
  DNSProxyStopResult stopServingDNSProxy(const std::string& reason = kDNSProxyStopReason,
                                         const std::string& keptNote = "");
  // The same, true when both restores were done.
  bool stopServiceDNSProxy() { return stopServingDNSProxy().ok(); }

  // Windows lists `address` while no proxy runs and the restore cannot be done (a service that
  // starts with the proxy off after its kept one ended with it): a proxy answers there as a kept
  // one until a later stop step restores. True when one answers there.
  bool keepAnsweringLeftoverDNS(const std::string& address);

  // Waits for background start tasks that have been queued (tests, shutdown).
  void waitForStartTasks();

 private:
  struct StartRun;
  using StartStep = bool (DNSProxyLifecycle::*)(StartRun&);
  struct NamedStep {
    const char* stage;  // set before the step runs; empty: the step names its own
    StartStep step;
  };
  static const NamedStep kStartSteps[];

  void log(const std::string& line) const;
  bool serviceStopping() const { return closing_.load() || ports_.serviceStopping.load() != 0; }
  bool stopRequested() const { return state_.stopRequested() || serviceStopping(); }
  // The refusal of a start once the service stops; a run or a start under way keeps its state.
  bool refuseWhileStopping();
  // A stop seen between stages: what this start made is undone.
  bool cancelled(StartRun& run);
  bool fail(DNSProxyStartFailure code, const std::string& text, bool ipv6Required = false,
            const DNSIPv6SupportStatus& ipv6 = {});
  bool gatewayBlocked(const std::string& gateway);
  // A start's failure after its socket was bound: the socket closes, or when published goes
  // through the stop step. Returns false.
  bool undoStart(StartRun& run);

  // The start's stages, in the order of kStartSteps.
  bool checkDNSBackup(StartRun& run);
  bool checkGateway(StartRun& run);
  bool checkVPNDriver(StartRun& run);
  bool protectVPNClient(StartRun& run);
  bool bindSocket(StartRun& run);
  bool bindCompatibleIPv6(StartRun& run, const std::string& ipv4Error, std::vector<DNSPortBinding> ipv4Bindings);
  bool checkMatchRoute(StartRun& run);
  bool publishSocket(StartRun& run);
  bool switchWindowsDNS(StartRun& run);
  bool startBackgroundWork(StartRun& run);

  // The stop step itself, with no start under way.
  DNSProxyStopResult stopServing(const std::string& reason, const std::string& keptNote = "");
  void keepServing(const std::string& note);
  // Installs the configuration; the answer without a claim, nothing once the slot is ours. Taken
  // under orderMu_, so no stop is under way.
  std::optional<bool> claimOrAnswer(const VeskConfig& config, VeskConfig& effective);
  // Runs a start that is claimed in a background task.
  void runStartTask(std::function<bool(VeskConfig&)> claim);

  DNSProxyRunState& state_;
  DNSProxyStartPorts ports_;
  DNSProxyStartHooks hooks_;
  struct StartTask {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex tasksMu_;
  std::vector<StartTask> tasks_;
  // One stop step at a time: the API's, the recovery check's, the fail-safe's, a start's undo.
  std::mutex stopMu_;
  // Orders the starts and the stops: a stop holds it from its request to its end, and a start
  // takes its slot or a kept run under it, so each sees the other. A start's own stages do not
  // take it: a stop holding it waits for them.
  std::mutex orderMu_;
  std::atomic<bool> stopUnderWay_{false};
  std::atomic<bool> closing_{false};
};

}  // namespace vk
