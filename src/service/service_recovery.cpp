#include "service/service_recovery.h"

#include <thread>

#include "base/format.h"
#include "base/text.h"
#include "base/time_format.h"
#include "core/build_info.h"
#include "core/service_log.h"
#include "platform/session.h"
#include "systemdns/dns_managed.h"
#include "systemdns/dns_upstreams.h"

namespace vk {
namespace {

constexpr const char* kQueuedReason = "queued_config_or_service_event";

bool call(const std::function<bool()>& fn) { return fn && fn(); }

template <class T>
T orEmpty(const std::function<T()>& fn) {
  return fn ? fn() : T{};
}

}  // namespace

ServiceRecovery::ServiceRecovery(ServiceRecoveryDeps deps, const Clock& clock)
    : deps_(std::move(deps)), clock_(clock) {}

ServiceRecovery::~ServiceRecovery() { waitForScheduledChecks(); }

void ServiceRecovery::waitForScheduledChecks() {
  std::unique_lock lock(tasksMu_);
  tasksDone_.wait(lock, [this] { return tasks_ == 0; });
}

bool ServiceRecovery::stopping() const { return call(deps_.serviceStopping); }

void ServiceRecovery::log(const std::string& line) const {
  if (deps_.log) {
    deps_.log(line);
  } else {
    serviceLogf("%s", line);
  }
}

void ServiceRecovery::scheduleServiceRecovery(const std::string& reason) {
  if (stopping()) return;
  int idle = 0;
  if (serviceRecoveryRunning.compare_exchange_strong(idle, 1)) {
    startTask(reason);
    return;
  }
  // A slow check must not pile up watchdog runs behind it.
  if (reason != "watchdog") serviceRecoveryQueued.store(1);
}

void ServiceRecovery::startTask(const std::string& reason) {
  {
    std::lock_guard lock(tasksMu_);
    ++tasks_;
  }
  auto task = [this, reason] {
    runScheduled(reason);
    std::lock_guard lock(tasksMu_);
    --tasks_;
    tasksDone_.notify_all();
  };
  if (deps_.runTask) {
    deps_.runTask(std::move(task));
  } else {
    std::thread(std::move(task)).detach();
  }
}

void ServiceRecovery::runScheduled(const std::string& reason) {
  // Requests between the compare-and-swap and now are covered by this run.
  serviceRecoveryQueued.store(0);
  if (!stopping()) (void)serviceRecoveryCheck(reason);
  serviceRecoveryRunning.store(0);
  if (serviceRecoveryQueued.exchange(0) == 1 && !stopping()) scheduleServiceRecovery(kQueuedReason);
}

ServiceRecoveryStatus ServiceRecovery::assemble(const std::string& reason, const VeskConfig& config,
                                                std::string message) {
  ServiceRecoveryStatus s;
  s.Build = std::string(buildLabel);
  s.PID = deps_.processID ? deps_.processID() : platform::currentProcessId();
  s.CheckedAt = formatRFC3339UTC(clock_.now());
  s.Reason = reason;
  s.DNSProxyEnabled = config.DNSProxyEnabled;
  s.AppAutoRouteEnabled = config.AppAutoRouteEnabled;
  s.DNSProxyRunning = call(deps_.dnsProxyRunning);
  s.AppAutoRouteRunning = call(deps_.appRoutes.appAutoRouteRunning);
  s.SystemDNSLocalhost = dnsIsLocalhost(orEmpty(deps_.readSystemDNS));
  s.Guard = orEmpty(deps_.readDNSGuard);
  s.DNSGuardActive = s.Guard.Active;
  s.ManagedRoutes = deps_.appRoutes.currentAppRoutesCount ? deps_.appRoutes.currentAppRoutesCount() : 0;
  s.Message = std::move(message);
  return s;
}

ServiceRecoveryStatus ServiceRecovery::currentServiceRecoveryStatus(const std::string& reason) {
  ServiceRecoveryStatus s = assemble(reason, orEmpty(deps_.loadServiceConfig), "service recovery status");
  s.OK = true;
  setServiceRecoveryLast(s);
  return s;
}

void ServiceRecovery::setServiceRecoveryLast(const ServiceRecoveryStatus& status) {
  std::lock_guard lock(serviceRecoveryLastMu);
  serviceRecoveryLast = status;
}

bool ServiceRecovery::storedSystemDNSLocalhost() {
  std::lock_guard lock(serviceRecoveryLastMu);
  return serviceRecoveryLast.SystemDNSLocalhost;
}

void ServiceRecovery::noteSystemDNSLocalhost(bool localhost) {
  std::lock_guard lock(serviceRecoveryLastMu);
  serviceRecoveryLast.SystemDNSLocalhost = localhost;
}

ServiceRecoveryStatus ServiceRecovery::lastServiceRecoveryStatus() {
  {
    std::lock_guard lock(serviceRecoveryLastMu);
    if (!serviceRecoveryLast.CheckedAt.empty()) {
      ServiceRecoveryStatus copy = serviceRecoveryLast;
      copy.Build = std::string(buildLabel);
      copy.PID = deps_.processID ? deps_.processID() : platform::currentProcessId();
      return copy;
    }
  }
  return currentServiceRecoveryStatus("not_checked_yet");
}

ServiceRecoveryStatus ServiceRecovery::serviceRecoveryCheck(const std::string& reason) {
  std::lock_guard operation(*deps_.serviceOperationMu);
  if (stopping()) return currentServiceRecoveryStatus("service_shutdown");

  std::vector<std::string> A, E;
  const VeskConfig C = orEmpty(deps_.loadServiceConfig);
  const bool routingWanted = C.DNSProxyEnabled || C.AppAutoRouteEnabled;
  const gatewaySafetyDecision D =
      deps_.serviceGatewayDecision ? deps_.serviceGatewayDecision(kRecoveryGatewayMaxAge, C) : gatewaySafetyDecision{};
  auto gatewayMessage = [this](const VeskConfig& c) {
    return deps_.vpnGatewayUnavailableMessage ? deps_.vpnGatewayUnavailableMessage(c) : std::string();
  };
  std::string G = routingWanted && D.Blocked ? gatewayMessage(C) : "";

  const bool proxyIdle = !call(deps_.dnsProxyRunning) && !call(deps_.dnsProxyStartClaimed);
  const DNSBackupRecoveryStatus B = deps_.prepareServiceDNSBackup
                                        ? deps_.prepareServiceDNSBackup(C.DNSProxyEnabled && proxyIdle)
                                        : DNSBackupRecoveryStatus{};

  std::string R;
  if (!B.Required && D.Allowed && routingWanted && deps_.riskyVPNDriverBlockReason) {
    R = deps_.riskyVPNDriverBlockReason(C);
  }
  // The consent is asked only when its answer is used: the question inspects the VPN driver
  // (PowerShell at worst), which an idle check must not run every 15 s.
  if (!B.Required && D.Allowed && R.empty() && routingWanted && deps_.riskyVPNDriverConsentActive &&
      deps_.riskyVPNDriverConsentActive(C) && deps_.ensureSoftEtherProtection) {
    if (auto protectedNow = deps_.ensureSoftEtherProtection(C); !protectedNow) {
      R = "защита старого драйвера SoftEther не включена: " + protectedNow.error().message();
    }
  }

  auto stopProxy = [this] { return call(deps_.stopServiceDNSProxyWithRestore); };
  auto readSystemDNS = [this] { return orEmpty(deps_.readSystemDNS); };
  auto restoreBindings = [this, &E] {
    if (deps_.restoreDNSIPv6Bindings && !deps_.restoreDNSIPv6Bindings()) {
      E.push_back("failed to restore the original TCP/IPv6 binding state");
    }
  };
  auto restoreLeftover = [this, &A, &E](const std::string& why) {
    A.push_back("restore_dns_left_on_localhost");
    if (deps_.ensureSystemDNSRestored && deps_.ensureSystemDNSRestored(why)) return;
    // A local DNS that no backup covers (the file was removed) has nothing to keep: the
    // verdict the restore left says so, not a backup that does not exist.
    const DNSBackupRecoveryStatus verdict =
        deps_.currentDNSBackupRecovery ? deps_.currentDNSBackupRecovery() : DNSBackupRecoveryStatus{};
    if (verdict.Required && !verdict.Message.empty()) {
      E.push_back(verdict.Message);
    } else {
      E.push_back("не удалось точно восстановить исходные DNS; резервная копия сохранена");
    }
  };

  // The DNS decision: the first matching row applies.
  if (B.Required && proxyIdle) {
    A.push_back("dns_backup_waiting_for_confirmation");
    E.push_back(B.Message);
    if (!B.BlockReason.empty()) E.push_back(B.BlockReason);
  } else if (!C.DNSProxyEnabled) {
    if (call(deps_.dnsProxyRunning)) {
      A.push_back("stop_dns_proxy_restore_dns");
      if (!stopProxy()) {
        E.push_back("failed to stop DNS Proxy");
        // A proxy the failed restore keeps serving says why and what the user can do.
        if (call(deps_.dnsProxyRunning) && deps_.currentDNSProxyLastError) {
          if (std::string why = deps_.currentDNSProxyLastError(); !why.empty()) E.push_back(std::move(why));
        }
      }
    } else if (dnsItemsHaveLocalhost(readSystemDNS()) || orEmpty(deps_.readDNSGuard).Active ||
               !orEmpty(deps_.readDNSBackup).empty()) {
      restoreLeftover("DNS-прокси отключён");
    }
    restoreBindings();
  } else if (D.Blocked) {
    A.push_back("block_dns_proxy_gateway_unavailable");
    A.push_back("stop_dns_proxy_restore_dns");
    const auto [dnsRestored, bindingsRestored] = deps_.enforceServiceGatewayDNSFailSafe
                                                     ? deps_.enforceServiceGatewayDNSFailSafe(D, C)
                                                     : std::pair<bool, bool>{false, false};
    if (!dnsRestored) E.push_back("не удалось подтвердить возврат системного DNS после потери VPN-шлюза");
    if (!bindingsRestored) E.push_back("не удалось восстановить исходное состояние TCP/IPv6 после потери VPN-шлюза");
    if (!G.empty()) E.push_back(G);
  } else if (!R.empty()) {
    if (call(deps_.dnsProxyRunning)) {
      A.push_back("stop_dns_proxy_unsafe_vpn_driver");
      (void)stopProxy();
    }
    E.push_back(R);
  } else if (call(deps_.dnsProxyStartClaimed)) {
    A.push_back("dns_proxy_start_in_progress");
  } else if (!call(deps_.dnsProxyRunning)) {
    A.push_back("start_dns_proxy");
    if (!deps_.startServiceDNSProxy || !deps_.startServiceDNSProxy(C)) {
      std::string lastError = orEmpty(deps_.currentDNSProxyLastError);
      E.push_back(lastError.empty() ? "failed to start DNS Proxy" : lastError);
      // A crash or a reboot may have left Windows on the proxy address: without a running proxy
      // every name would fail until the user acts. The switch stays on, so the next check
      // tries the start again.
      if (!call(deps_.dnsProxyRunning) && !call(deps_.dnsProxyStartClaimed) &&
          (dnsItemsHaveLocalhost(readSystemDNS()) || orEmpty(deps_.readDNSGuard).Active)) {
        restoreLeftover("DNS-прокси не запустился");
        restoreBindings();
      }
    }
  } else {
    const std::string L = orEmpty(deps_.currentDNSProxyLocalAddress);
    const std::int64_t pid = deps_.processID ? deps_.processID() : platform::currentProcessId();
    const std::vector<DNSPortBinding> P = deps_.dnsPortConflictBindingsForAddress
                                              ? deps_.dnsPortConflictBindingsForAddress(pid, L)
                                              : std::vector<DNSPortBinding>{};
    if (!P.empty()) {
      A.push_back("stop_dns_proxy_port_53_conflict");
      (void)stopProxy();
      std::vector<std::string> items;
      for (const DNSPortBinding& b : P) items.push_back(sformat("%s:53 PID=%d", b.Address, b.PID));
      E.push_back("UDP port 53 conflict: " + join(items, ", "));
    } else {
      DNSRouteOutcome route{.result = DNSRouteResult::already, .error = std::nullopt};
      if (deps_.ensureDNSProxyMatchUpstreamRoute) route = deps_.ensureDNSProxyMatchUpstreamRoute(D.Allowed, C);
      if (route.result == DNSRouteResult::added) {
        A.push_back("route_match_dns_via_vpn:" + dnsProxyMatchUpstreamIP(C));
      }
      const Status F = deps_.dnsProxyUpstreamReadinessError ? deps_.dnsProxyUpstreamReadinessError(route, C) : Status{};
      if (!F) {
        E.push_back(F.error().message());
        A.push_back("stop_dns_proxy_upstream_not_ready");
        (void)stopProxy();
      } else if (!stopping() && deps_.serviceGatewaySafetyAllows && deps_.serviceGatewaySafetyAllows(C.Gateway) &&
                 deps_.reconcileRunningSystemDNS) {
        const Result<bool> S = deps_.reconcileRunningSystemDNS(L, C);
        if (S && *S) A.push_back("switch_dns_to_localhost");
        if (!S) E.push_back(S.error().message());
      }
      if (stopping()) (void)stopProxy();
    }
  }

  // The app routes.
  AppRouteCleanupSummary K;
  if (deps_.appRoutes.ensureAppRoutesLoaded) deps_.appRoutes.ensureAppRoutesLoaded();
  if (deps_.appRoutes.cleanupExpiredAppRoutes) K = deps_.appRoutes.cleanupExpiredAppRoutes();
  if (K.cleared > 0 || K.failed > 0) A.push_back(sformat("cleanup_expired_routes:%d", K.cleared));
  if (K.failed > 0) E.insert(E.end(), K.errors.begin(), K.errors.end());

  // The auto-route worker, over the configuration read again.
  const VeskConfig C2 = orEmpty(deps_.loadServiceConfig);
  const bool wanted2 = C2.DNSProxyEnabled || C2.AppAutoRouteEnabled;
  const gatewaySafetyDecision D2 =
      deps_.serviceGatewayDecision ? deps_.serviceGatewayDecision(kRecoveryGatewayMaxAge, C2) : gatewaySafetyDecision{};
  if (wanted2 && D2.Blocked) G = gatewayMessage(C2);
  const std::string R2 =
      D2.Allowed && wanted2 && deps_.riskyVPNDriverBlockReason ? deps_.riskyVPNDriverBlockReason(C2) : "";
  const bool workerRunning = call(deps_.appRoutes.appAutoRouteRunning);
  auto stopWorker = [this] {
    if (deps_.appRoutes.stopServiceAppAutoRoute) (void)deps_.appRoutes.stopServiceAppAutoRoute();
  };
  if (C2.AppAutoRouteEnabled && D2.Blocked) {
    if (workerRunning) {
      A.push_back("stop_app_autoroute_gateway_unavailable");
      stopWorker();
    }
    if (!C2.DNSProxyEnabled && !G.empty()) E.push_back(G);
  } else if (C2.AppAutoRouteEnabled && !R2.empty()) {
    if (workerRunning) {
      A.push_back("stop_app_autoroute_unsafe_vpn_driver");
      stopWorker();
    }
    if (!C2.DNSProxyEnabled) E.push_back(R2);
  } else if (C2.AppAutoRouteEnabled && !stopping()) {
    if (!workerRunning) {
      A.push_back("start_app_autoroute_worker");
      const Status started = deps_.appRoutes.startServiceAppAutoRouteDetailed
                                 ? deps_.appRoutes.startServiceAppAutoRouteDetailed()
                                 : Status{};
      if (!started) E.push_back(started.error().message());
    }
  } else if (workerRunning) {
    A.push_back("stop_app_autoroute_worker");
    stopWorker();
  }

  ServiceRecoveryStatus s = assemble(reason, C2, "service recovery check");
  s.OK = E.empty();
  s.ExpiredCleared = K.cleared;
  s.ExpiredFailed = K.failed;
  s.Actions = A;
  s.Errors = E;
  setServiceRecoveryLast(s);

  const std::string summary =
      sformat("actions=%v errors=%v dnsEnabled=%v dnsRunning=%v dnsLocal=%v autoEnabled=%v autoRunning=%v routes=%d", A,
              E, s.DNSProxyEnabled, s.DNSProxyRunning, s.SystemDNSLocalhost, s.AppAutoRouteEnabled,
              s.AppAutoRouteRunning, s.ManagedRoutes);
  bool writeLine = !A.empty() || !E.empty();
  {
    std::lock_guard lock(serviceRecoveryLogMu);
    const auto now = clock_.steadyNow();
    if (writeLine && reason == "watchdog" && summary == serviceRecoveryLogSummary && serviceRecoveryLogAt &&
        now - *serviceRecoveryLogAt < kRecoveryWatchdogLogWindow) {
      writeLine = false;
    }
    if (writeLine) {
      serviceRecoveryLogSummary = summary;
      serviceRecoveryLogAt = now;
    }
  }
  if (writeLine) log("Recovery check " + reason + ": " + summary);
  return s;
}

}  // namespace vk
