// The life of the service's DNS proxy: the staged start that takes it from an accepted command
// to a socket on UDP port 53 with the Windows DNS pointed at it, and the stop that closes the
// socket and puts the saved Windows DNS back.
//
// Every stage is named in the run state's start stage, which the GUI polls. Each stage after
// the DNS backup check begins with a look at dnsProxyStopRequested, so a stop never waits for a
// start: the start notices it and undoes what it made. A failed stage leaves its code in the
// listen mode and a Russian text in the last error; no socket stays open after a failure.
//
// The outside work (the backup verdict, the gateway ping, the driver checks, the owners of port
// 53, the binding, TCP/IPv6, the route, the Windows DNS, the reader and the validator) comes in
// through hooks, so tests drive every stage with fakes.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "core/config.h"
#include "dnsproxy/dns_routes.h"
#include "dnsproxy/proxy_state.h"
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

// The route to the match DNS server: the route step's result and the readiness verdict on it.
struct DNSProxyMatchRouteCheck {
  DNSRouteResult result = DNSRouteResult::already;
  Status readiness;
};

struct DNSProxyStartHooks {
  // The service is stopping: no start is claimed, and one under way is cancelled at its next
  // stage as by a stop request. The flag never goes back, unlike the stop request that a claim
  // clears.
  std::function<bool()> serviceStopping;
  // Installs the configuration with the reason "dns_proxy_start"; gives the effective one.
  std::function<VeskConfig(const VeskConfig& config)> applyServiceDNSProxyConfig;
  std::function<DNSBackupRecoveryStatus()> prepareServiceDNSBackup;
  // A fresh ping (no remembered result).
  std::function<bool(const std::string& gateway)> pingGateway;
  // Feeds the fail-safe with a fresh result (route enabled, no release); true: blocked.
  std::function<bool(const std::string& gateway, bool available)> updateServiceGatewaySafety;
  std::function<bool(const std::string& gateway)> serviceGatewaySafetyAllows;
  std::function<std::string(const VeskConfig& config)> riskyVPNDriverBlockReason;
  std::function<bool(const VeskConfig& config)> riskyVPNDriverConsentActive;
  // Forced afresh; the protection status's message on success.
  std::function<Result<std::string>(const VeskConfig& config)> ensureSoftEtherProtection;
  // Other processes' UDP port-53 bindings colliding with the address.
  std::function<std::vector<DNSPortBinding>(const std::string& address)> dnsPortConflictBindingsForAddress;
  // A UDP socket bound on the address and the proxy's port.
  std::function<Result<std::shared_ptr<DNSProxyListener>>(const std::string& address)> bindUDP;
  std::function<DNSIPv6SupportStatus(bool required)> inspectDNSIPv6Support;
  std::function<DNSIPv6SupportStatus()> enableRequiredDNSIPv6Support;
  std::function<bool()> dnsIPv6AutoEnableAllowed;
  std::function<DNSProxyMatchRouteCheck(bool gatewayAvailable, const VeskConfig& config)> ensureMatchUpstreamRoute;
  std::function<bool(const std::string& localDNS)> switchSystemDNSToLocal;
  // Loads the service's configuration and restores exactly, with the reason of a proxy stop.
  std::function<bool()> ensureSystemDNSRestored;
  std::function<bool()> restoreDNSIPv6Bindings;
  // Whether the Windows DNS still lists a local proxy address; a reading that fails says yes.
  std::function<bool()> systemDNSUsesProxy;
  // The backup verdict the last restore left, for the advice of a proxy kept serving.
  std::function<DNSBackupRecoveryStatus()> currentDNSBackupRecovery;
  // The proxy's host-route work: halted by a stop (waiting for the route.exe runs under way),
  // resumed by a start.
  std::function<void()> haltRouteWork;
  std::function<void()> resumeRouteWork;
  // Starts the reader task on the published socket.
  std::function<void(const std::shared_ptr<DNSProxyListener>& listener)> startReader;
  std::function<void()> startDNSDomainCacheValidator;
  std::function<void()> stopDNSDomainCacheValidator;
  std::function<void(const std::string& reason)> prewarmDNSDomainRules;
  std::function<void(const std::string& line)> log;  // the service log when empty
};

class DNSProxyLifecycle {
 public:
  // What the start and the stop reach; the service root's wiring is checked through it.
  const DNSProxyStartHooks& hooks() const { return hooks_; }
  DNSProxyLifecycle(DNSProxyRunState& state, DNSProxyStartHooks hooks) : state_(state), hooks_(std::move(hooks)) {}
  // Asks a start still running to stop, and waits for its task.
  ~DNSProxyLifecycle();
  DNSProxyLifecycle(const DNSProxyLifecycle&) = delete;
  DNSProxyLifecycle& operator=(const DNSProxyLifecycle&) = delete;

  // Answers at once ("accepted"); a claimed start runs as a background task. Refused (false,
  // the last error kDNSProxyServiceStoppingText) once the service stops.
  bool queueServiceDNSProxyStart(const VeskConfig& config);
  // The same, but a claimed start runs in the caller's thread and its result is returned.
  bool startServiceDNSProxy(const VeskConfig& config);
  // Only for the holder of the start slot.
  bool startServiceDNSProxyClaimed(const VeskConfig& config);
  // With restore: the exact DNS restore AND the TCP/IPv6 restore. A serving proxy is restored
  // while it still answers, and when the restore fails while the Windows DNS lists it, it goes
  // on serving (false, the last error saying why and what to do) and the bindings stay: Windows
  // must never point at a proxy that is gone. Otherwise both restores are always attempted.
  bool stopServiceDNSProxy(bool restore);

  // Waits for background start tasks that have been queued (tests, shutdown).
  void waitForStartTasks();

 private:
  void log(const std::string& line) const;
  bool serviceStopping() const { return hooks_.serviceStopping && hooks_.serviceStopping(); }
  bool stopRequested() const { return state_.dnsProxyStopRequested.load() != 0 || serviceStopping(); }
  // The refusal of a start once the service stops; a run or a start under way keeps its state.
  bool refuseWhileStopping();
  bool cancelled();
  bool fail(std::string_view code, const std::string& text, bool ipv6Required = false,
            const DNSIPv6SupportStatus& ipv6 = {});
  bool gatewayBlocked(const std::string& gateway);
  // Closes the published run (the stop's step under the state lock); true when one was closed.
  bool closeRun();
  // The restore of a serving proxy, which stays when the restore leaves Windows on it.
  bool restoreWhileServing();
  void keepServing();
  // Installs the configuration; the answer without a claim, nothing once the slot is ours.
  std::optional<bool> claimOrAnswer(const VeskConfig& config, VeskConfig& effective);

  DNSProxyRunState& state_;
  DNSProxyStartHooks hooks_;
  struct StartTask {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };
  std::mutex tasksMu_;
  std::vector<StartTask> tasks_;
  // Set while a stop's failed restore keeps the proxy serving; a start then takes the run over.
  std::atomic<bool> keptServing_{false};
};

}  // namespace vk
