/*
 * Checks whether the DNS proxy, the system DNS, the IPv6 bindings, the app routes and the
 * auto-route worker match the configuration, and acts on each that does not. A request enters
 * through the scheduler, which hands a counted task to the background; the check itself runs under
 * the service operations lock. One CheckRun travels through the check: inputs are read, one row of
 * the DNS table acts, expired routes go, the worker is settled, and the outcome is stored and
 * logged. That order matters, because the record uses the configuration the worker step read. The
 * last status has a lock of its own, so readers need not wait for a check.
 */
#include "service/service_recovery.h"

#include <thread>

#include "base/format.h"
#include "base/text.h"
#include "base/time_format.h"
#include "core/build_info.h"
#include "core/config_files.h"
#include "core/service_log.h"
#include "platform/session.h"
#include "systemdns/dns_managed.h"
#include "systemdns/dns_upstreams.h"

namespace vk {
namespace {

// The reason of a folded re-run. It differs from "watchdog", so the log line of such a run is not
// held back as a repeat.
constexpr const char* kQueuedReason = "queued_config_or_service_event";

// Calling an empty std::function throws; here an absent call counts as false.
bool call(const std::function<bool()>& fn) { return fn && fn(); }

}  // namespace

// The app route calls get no defaults here, which is why their uses below test them for being set.
// The clock is kept by reference and must outlive this object.
ServiceRecovery::ServiceRecovery(ServiceRecoveryPorts ports, ServiceRecoveryDeps deps, const Clock& clock)
    : ports_(ports), deps_(std::move(deps)), clock_(clock) {
  // The plain values a test may leave out get the service's own.
  if (!deps_.loadServiceConfig) deps_.loadServiceConfig = [] { return loadServiceConfig(); };
  if (!deps_.processID) deps_.processID = [] { return std::int64_t{platform::currentProcessId()}; };
  if (!deps_.log) deps_.log = [](const std::string& line) { serviceLogf("%s", line); };
  // The thread is detached, so nothing can join it; the task count is what tells the destructor
  // that it is done.
  if (!deps_.runTask) deps_.runTask = [](std::function<void()> task) { std::thread(std::move(task)).detach(); };
}

// Scheduled tasks hold a plain pointer to this object, so its members must not go before the last
// task has ended.
ServiceRecovery::~ServiceRecovery() { waitForScheduledChecks(); }

// Must not be called from a scheduled task, which would wait for itself, nor with the service
// operations lock held, which the awaited check needs in order to finish.
void ServiceRecovery::waitForScheduledChecks() {
  std::unique_lock lock(tasksMu_);
  tasksDone_.wait(lock, [this] { return tasks_ == 0; });
}

bool ServiceRecovery::stopping() const { return ports_.serviceStopping.load() != 0; }

void ServiceRecovery::log(const std::string& line) const { deps_.log(line); }

// The compare-and-swap from 0 to 1 picks one caller to start the task; the others only raise the
// queued flag. It is a flag and not a count, so five requests during one check lead to one further
// run.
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
    // Counted before the task is handed over: a thread that has not begun yet must already hold
    // back waitForScheduledChecks.
    std::lock_guard lock(tasksMu_);
    ++tasks_;
  }
  auto task = [this, reason] {
    // A re-run queued by this call is counted before this task is uncounted, so the count goes 1,
    // 2, 1 and a waiter does not see zero between the two runs.
    runScheduled(reason);
    std::lock_guard lock(tasksMu_);
    --tasks_;
    // Notified with the lock still held, so the destructor's wait cannot return, and the condition
    // variable cannot go, before this call is done.
    tasksDone_.notify_all();
  };
  deps_.runTask(std::move(task));
}

void ServiceRecovery::runScheduled(const std::string& reason) {
  // Requests between the compare-and-swap and now are covered by this run.
  serviceRecoveryQueued.store(0);
  if (!stopping()) (void)serviceRecoveryCheck(reason);
  // Cleared before the queued flag is looked at: the re-run goes through scheduleServiceRecovery,
  // whose compare-and-swap needs to find 0 here. The exchange then takes the request, so it leads
  // to one re-run only.
  serviceRecoveryRunning.store(0);
  if (serviceRecoveryQueued.exchange(0) == 1 && !stopping()) scheduleServiceRecovery(kQueuedReason);
}

// Reads the live state at the moment of the call, so after a check it shows what the actions led
// to. OK, the actions and the errors are left to the caller.
ServiceRecoveryStatus ServiceRecovery::assemble(const std::string& reason, const VeskConfig& config,
                                                std::string message) {
  ServiceRecoveryStatus s;
  s.Build = std::string(buildLabel);
  s.PID = deps_.processID();
  s.CheckedAt = formatRFC3339UTC(clock_.now());
  s.Reason = reason;
  s.DNSProxyEnabled = config.DNSProxyEnabled;
  s.AppAutoRouteEnabled = config.AppAutoRouteEnabled;
  s.DNSProxyRunning = ports_.proxy.running();
  s.AppAutoRouteRunning = call(deps_.appRoutes.appAutoRouteRunning);
  s.SystemDNSLocalhost = dnsIsLocalhost(ports_.systemDNS.readSystemDNS());
  s.Guard = ports_.systemDNS.readGuard();
  s.DNSGuardActive = s.Guard.Active;
  s.ManagedRoutes = deps_.appRoutes.currentAppRoutesCount ? deps_.appRoutes.currentAppRoutesCount() : 0;
  s.Message = std::move(message);
  return s;
}

// OK here means only that a snapshot was taken; nothing was checked or repaired. It replaces the
// stored result, including the errors of an earlier check.
ServiceRecoveryStatus ServiceRecovery::currentServiceRecoveryStatus(const std::string& reason) {
  ServiceRecoveryStatus s = assemble(reason, deps_.loadServiceConfig(), "service recovery status");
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

// CheckedAt is not touched: if no result has been stored yet, lastServiceRecoveryStatus still sees
// none and takes a full snapshot.
void ServiceRecovery::noteSystemDNSLocalhost(bool localhost) {
  std::lock_guard lock(serviceRecoveryLastMu);
  serviceRecoveryLast.SystemDNSLocalhost = localhost;
}

ServiceRecoveryStatus ServiceRecovery::lastServiceRecoveryStatus() {
  {
    // The lock ends with this block. The fallback below stores its snapshot under the same mutex,
    // which is not recursive, and would deadlock if it were still held.
    std::lock_guard lock(serviceRecoveryLastMu);
    if (!serviceRecoveryLast.CheckedAt.empty()) {
      ServiceRecoveryStatus copy = serviceRecoveryLast;
      copy.Build = std::string(buildLabel);
      copy.PID = deps_.processID();
      return copy;
    }
  }
  return currentServiceRecoveryStatus("not_checked_yet");
}

// The state of one check, passed from step to step. Steps do not return failures: they append to
// errors, and a single entry there makes the final status not OK.
struct ServiceRecovery::CheckRun {
  std::vector<std::string> actions;
  std::vector<std::string> errors;
  VeskConfig config;
  bool routingWanted = false;
  gatewaySafetyDecision gateway;
  std::string gatewayText;  // the gateway-unavailable text while the gateway is blocked
  bool proxyIdle = false;   // neither running nor starting when the check began
  DNSBackupRecoveryStatus backup;
  std::string driverBlock;  // why the VPN driver blocks routing, when it does
  AppRouteCleanupSummary expired;
  VeskConfig configAfter;  // read again for the auto-route worker
};

// The order is the priority, since one row acts per check. With the proxy switched off and the
// gateway blocked, the second row stops the proxy and the fail-safe row is not reached. The
// start-under-way row stands before the not-running row so that a claimed start does not get a
// second one. The last row applies to whatever is left, a running proxy that is wanted.
const ServiceRecovery::DNSRow ServiceRecovery::kDNSRows[] = {
    {&ServiceRecovery::backupAwaitsConfirmation, &ServiceRecovery::waitForBackupConfirmation},
    {&ServiceRecovery::proxySwitchedOff, &ServiceRecovery::stopOrRestoreLeftover},
    {&ServiceRecovery::gatewayBlocked, &ServiceRecovery::enforceGatewayFailSafe},
    {&ServiceRecovery::vpnDriverUnsafe, &ServiceRecovery::stopForUnsafeDriver},
    {&ServiceRecovery::startUnderWay, &ServiceRecovery::noteStartUnderWay},
    {&ServiceRecovery::proxyKept, &ServiceRecovery::takeOverKeptProxy},
    {&ServiceRecovery::proxyNotRunning, &ServiceRecovery::startProxy},
    {&ServiceRecovery::always, &ServiceRecovery::keepServingProxyInLine},
};

// Takes a non-recursive lock, so the caller must not hold it already. Stopping is tested after the
// lock is gained, because the service may have begun to stop during the wait.
ServiceRecoveryStatus ServiceRecovery::serviceRecoveryCheck(const std::string& reason) {
  std::lock_guard operation(ports_.serviceOperationMu);
  if (stopping()) return currentServiceRecoveryStatus("service_shutdown");
  CheckRun run;
  readDNSInputs(run);
  decideDNS(run);
  cleanUpExpiredAppRoutes(run);
  reconcileAutoRouteWorker(run);
  return record(reason, run);
}

void ServiceRecovery::readDNSInputs(CheckRun& run) {
  run.config = deps_.loadServiceConfig();
  const VeskConfig& c = run.config;
  run.routingWanted = c.DNSProxyEnabled || c.AppAutoRouteEnabled;
  // A gateway decision of up to 10 seconds of age will do here; the step that switches the system
  // DNS asks the gateway again.
  run.gateway = ports_.gateway.decision(kRecoveryGatewayMaxAge, c);
  if (run.routingWanted && run.gateway.Blocked) run.gatewayText = ports_.gateway.unavailableMessage(c);
  run.proxyIdle = !ports_.proxy.running() && !ports_.proxy.startClaimed();
  run.backup = ports_.systemDNS.prepareBackup(c.DNSProxyEnabled && run.proxyIdle);

  // The driver matters only when routing is wanted over an allowed gateway and no backup needs
  // attention; otherwise driverBlock stays empty and its row does not apply.
  const bool askDriver = !run.backup.Required && run.gateway.Allowed && run.routingWanted;
  if (askDriver) run.driverBlock = ports_.vpnDriver.blockReason(c);
  // The consent is asked only when its answer is used: the question inspects the VPN driver
  // (PowerShell at worst), which an idle check must not run every 15 s.
  if (askDriver && run.driverBlock.empty() && ports_.vpnDriver.consentActive(c)) {
    // Protection that fails is turned into a block reason, so the driver row then stops the proxy
    // just as for a driver found unsafe.
    if (const Status protectedNow = ports_.vpnDriver.protect(c); !protectedNow) {
      run.driverBlock = "защита старого драйвера SoftEther не включена: " + protectedNow.error().message();
    }
  }
}

void ServiceRecovery::decideDNS(CheckRun& run) {
  for (const DNSRow& row : kDNSRows) {
    if ((this->*row.applies)(run)) {
      (this->*row.act)(run);
      return;
    }
  }
}

// A required confirmation holds the check back only while the proxy is idle; with a proxy running
// or starting, the later rows decide.
bool ServiceRecovery::backupAwaitsConfirmation(const CheckRun& run) const {
  return run.backup.Required && run.proxyIdle;
}
bool ServiceRecovery::proxySwitchedOff(const CheckRun& run) const { return !run.config.DNSProxyEnabled; }
bool ServiceRecovery::gatewayBlocked(const CheckRun& run) const { return run.gateway.Blocked; }
bool ServiceRecovery::vpnDriverUnsafe(const CheckRun& run) const { return !run.driverBlock.empty(); }
// Asked live, not taken from the run: a start may have been claimed since the inputs were read.
bool ServiceRecovery::startUnderWay(const CheckRun&) const { return ports_.proxy.startClaimed(); }
bool ServiceRecovery::proxyKept(const CheckRun&) const { return ports_.proxy.keptServing(); }
bool ServiceRecovery::proxyNotRunning(const CheckRun&) const { return !ports_.proxy.running(); }

// Callers record their action first, so the status names the attempt even when the stop fails and
// only errors are added here.
void ServiceRecovery::stopProxy(CheckRun& run) {
  if (ports_.proxy.stop().ok()) return;
  run.errors.push_back("failed to stop DNS Proxy");
  // A proxy the failed restore keeps serving says why and what the user can do.
  if (ports_.proxy.running()) {
    if (std::string why = ports_.proxy.lastError(); !why.empty()) run.errors.push_back(std::move(why));
  }
}

void ServiceRecovery::restoreBindings(CheckRun& run) {
  if (!ports_.systemDNS.restoreIPv6Bindings()) {
    run.errors.push_back("failed to restore the original TCP/IPv6 binding state");
  }
}

void ServiceRecovery::restoreLeftoverDNS(CheckRun& run, const std::string& why) {
  run.actions.push_back("restore_dns_left_on_localhost");
  if (ports_.systemDNS.ensureRestored(why)) return;
  // A local DNS that no backup covers (the file was removed) has nothing to keep: the
  // verdict the restore left says so, not a backup that does not exist.
  const DNSBackupRecoveryStatus verdict = ports_.systemDNS.currentBackupRecovery();
  if (verdict.Required && !verdict.Message.empty()) {
    run.errors.push_back(verdict.Message);
  } else {
    run.errors.push_back("не удалось точно восстановить исходные DNS; резервная копия сохранена");
  }
  // Windows must not be left on an address that answers nothing: a kept proxy answers there
  // until a later check's restore goes through.
  const std::string listed = dnsItemsLocalAddress(ports_.systemDNS.readSystemDNS());
  // An empty address means that no adapter entry points at a local address, so there is nothing to
  // keep answering on.
  if (!listed.empty() && ports_.proxy.keepAnsweringOn(listed)) {
    run.actions.push_back("keep_dns_proxy_answering");
  }
}

void ServiceRecovery::waitForBackupConfirmation(CheckRun& run) {
  run.actions.push_back("dns_backup_waiting_for_confirmation");
  run.errors.push_back(run.backup.Message);
  if (!run.backup.BlockReason.empty()) run.errors.push_back(run.backup.BlockReason);
}

void ServiceRecovery::stopOrRestoreLeftover(CheckRun& run) {
  // With no proxy running, any one of three traces shows an earlier run left something behind: a
  // localhost entry, an active guard or a stored backup. The bindings are restored in either case.
  if (ports_.proxy.running()) {
    run.actions.push_back("stop_dns_proxy_restore_dns");
    stopProxy(run);
  } else if (dnsItemsHaveLocalhost(ports_.systemDNS.readSystemDNS()) || ports_.systemDNS.readGuard().Active ||
             !ports_.systemDNS.readBackup().empty()) {
    restoreLeftoverDNS(run, "DNS-прокси отключён");
  }
  restoreBindings(run);
}

void ServiceRecovery::enforceGatewayFailSafe(CheckRun& run) {
  run.actions.push_back("block_dns_proxy_gateway_unavailable");
  run.actions.push_back("stop_dns_proxy_restore_dns");
  // The two results are reported separately, since DNS may come back while the bindings do not.
  // The gateway text is added even when both succeed, so the check is not OK while the gateway is
  // missing.
  const auto [dnsRestored, bindingsRestored] = ports_.gateway.enforceFailSafe(run.gateway, run.config);
  if (!dnsRestored) run.errors.push_back("не удалось подтвердить возврат системного DNS после потери VPN-шлюза");
  if (!bindingsRestored) {
    run.errors.push_back("не удалось восстановить исходное состояние TCP/IPv6 после потери VPN-шлюза");
  }
  if (!run.gatewayText.empty()) run.errors.push_back(run.gatewayText);
}

void ServiceRecovery::stopForUnsafeDriver(CheckRun& run) {
  if (ports_.proxy.running()) {
    run.actions.push_back("stop_dns_proxy_unsafe_vpn_driver");
    stopProxy(run);
  }
  // Reported with or without a proxy to stop: the configuration wants one and the driver forbids
  // it.
  run.errors.push_back(run.driverBlock);
}

void ServiceRecovery::noteStartUnderWay(CheckRun& run) { run.actions.push_back("dns_proxy_start_in_progress"); }

// The configuration asks for the proxy (the gateway is back after the fail-safe kept it): the
// start takes the kept run over, as the user's start does.
void ServiceRecovery::takeOverKeptProxy(CheckRun& run) {
  run.actions.push_back("resume_kept_dns_proxy");
  if (!ports_.proxy.start(run.config)) {
    const std::string lastError = ports_.proxy.lastError();
    run.errors.push_back(lastError.empty() ? "failed to start DNS Proxy" : lastError);
  }
}

void ServiceRecovery::startProxy(CheckRun& run) {
  run.actions.push_back("start_dns_proxy");
  if (ports_.proxy.start(run.config)) return;
  const std::string lastError = ports_.proxy.lastError();
  run.errors.push_back(lastError.empty() ? "failed to start DNS Proxy" : lastError);
  // A crash or a reboot may have left Windows on the proxy address: without a running proxy
  // every name would fail until the user acts. The switch stays on, so the next check tries
  // the start again.
  if (!ports_.proxy.running() && !ports_.proxy.startClaimed() &&
      (dnsItemsHaveLocalhost(ports_.systemDNS.readSystemDNS()) || ports_.systemDNS.readGuard().Active)) {
    restoreLeftoverDNS(run, "DNS-прокси не запустился");
    restoreBindings(run);
  }
}

// The steps go from the proxy's own port outwards: a port conflict ends the step before any route
// is touched, and the system DNS is switched only once the upstream is ready. Switching earlier
// would point Windows at a proxy that cannot forward.
void ServiceRecovery::keepServingProxyInLine(CheckRun& run) {
  const VeskConfig& c = run.config;
  const std::string local = ports_.proxy.localAddress();
  const std::vector<DNSPortBinding> conflicts = ports_.socket.portConflicts(local);
  if (!conflicts.empty()) {
    run.actions.push_back("stop_dns_proxy_port_53_conflict");
    stopProxy(run);
    std::vector<std::string> items;
    for (const DNSPortBinding& b : conflicts) items.push_back(sformat("%s:53 PID=%d", b.Address, b.PID));
    run.errors.push_back("UDP port 53 conflict: " + join(items, ", "));
    return;
  }
  const DNSRouteOutcome route = ports_.routes.ensureMatchUpstreamRoute(run.gateway.Allowed, c);
  // Only a route that was really added is an action; a route already in place would otherwise make
  // every quiet check write a log line.
  if (route.result == DNSRouteResult::added) {
    run.actions.push_back("route_match_dns_via_vpn:" + dnsProxyMatchUpstreamIP(c));
  }
  const Status ready = ports_.routes.readinessError(route, c);
  if (!ready) {
    run.errors.push_back(ready.error().message());
    run.actions.push_back("stop_dns_proxy_upstream_not_ready");
    stopProxy(run);
  } else if (!stopping() && ports_.gateway.safetyAllows(c.Gateway)) {
    // Three outcomes: true is a switch made now, false is nothing to report, and an error is
    // recorded while the proxy goes on running.
    const Result<bool> switched = ports_.systemDNS.reconcile(local, c);
    if (switched && *switched) run.actions.push_back("switch_dns_to_localhost");
    if (!switched) run.errors.push_back(switched.error().message());
  }
  // Tested again because the service may begin to stop while the routes or the system DNS are
  // being worked on.
  if (stopping()) stopProxy(run);
}

void ServiceRecovery::cleanUpExpiredAppRoutes(CheckRun& run) {
  if (deps_.appRoutes.ensureAppRoutesLoaded) deps_.appRoutes.ensureAppRoutesLoaded();
  if (deps_.appRoutes.cleanupExpiredAppRoutes) run.expired = deps_.appRoutes.cleanupExpiredAppRoutes();
  const AppRouteCleanupSummary& k = run.expired;
  // The number counts cleared routes only: 2 cleared and 1 failed gives "cleanup_expired_routes:2"
  // plus the errors, and 0 cleared with 1 failed still gives an entry, ending in 0.
  if (k.cleared > 0 || k.failed > 0) run.actions.push_back(sformat("cleanup_expired_routes:%d", k.cleared));
  if (k.failed > 0) run.errors.insert(run.errors.end(), k.errors.begin(), k.errors.end());
}

// Over the configuration read again: a change made during the DNS decision counts.
void ServiceRecovery::reconcileAutoRouteWorker(CheckRun& run) {
  // Must be filled even when no worker is wanted, since record builds the status from it.
  run.configAfter = deps_.loadServiceConfig();
  const VeskConfig& c = run.configAfter;
  const bool wanted = c.DNSProxyEnabled || c.AppAutoRouteEnabled;
  const gatewaySafetyDecision gateway = ports_.gateway.decision(kRecoveryGatewayMaxAge, c);
  std::string gatewayText = run.gatewayText;
  if (wanted && gateway.Blocked) gatewayText = ports_.gateway.unavailableMessage(c);
  const std::string driverBlock = gateway.Allowed && wanted ? ports_.vpnDriver.blockReason(c) : "";
  const bool workerRunning = call(deps_.appRoutes.appAutoRouteRunning);
  auto stopWorker = [this] {
    if (deps_.appRoutes.stopServiceAppAutoRoute) (void)deps_.appRoutes.stopServiceAppAutoRoute();
  };
  if (c.AppAutoRouteEnabled && gateway.Blocked) {
    if (workerRunning) {
      run.actions.push_back("stop_app_autoroute_gateway_unavailable");
      stopWorker();
    }
    // With the proxy switched on, the DNS table's gateway row already reports this text; adding it
    // here is for a configuration with auto-route alone.
    if (!c.DNSProxyEnabled && !gatewayText.empty()) run.errors.push_back(gatewayText);
  } else if (c.AppAutoRouteEnabled && !driverBlock.empty()) {
    if (workerRunning) {
      run.actions.push_back("stop_app_autoroute_unsafe_vpn_driver");
      stopWorker();
    }
    if (!c.DNSProxyEnabled) run.errors.push_back(driverBlock);
  } else if (c.AppAutoRouteEnabled && !stopping()) {
    // A worker already running is left as it is, so repeated checks do not restart it.
    if (!workerRunning) {
      run.actions.push_back("start_app_autoroute_worker");
      const Status started = deps_.appRoutes.startServiceAppAutoRouteDetailed
                                 ? deps_.appRoutes.startServiceAppAutoRouteDetailed()
                                 : Status{};
      if (!started) run.errors.push_back(started.error().message());
    }
  } else if (workerRunning) {
    run.actions.push_back("stop_app_autoroute_worker");
    stopWorker();
  }
}

ServiceRecoveryStatus ServiceRecovery::record(const std::string& reason, CheckRun& run) {
  ServiceRecoveryStatus s = assemble(reason, run.configAfter, "service recovery check");
  s.OK = run.errors.empty();
  s.ExpiredCleared = run.expired.cleared;
  s.ExpiredFailed = run.expired.failed;
  s.Actions = run.actions;
  s.Errors = run.errors;
  setServiceRecoveryLast(s);

  const std::string summary =
      sformat("actions=%v errors=%v dnsEnabled=%v dnsRunning=%v dnsLocal=%v autoEnabled=%v autoRunning=%v routes=%d",
              run.actions, run.errors, s.DNSProxyEnabled, s.DNSProxyRunning, s.SystemDNSLocalhost,
              s.AppAutoRouteEnabled, s.AppAutoRouteRunning, s.ManagedRoutes);
  // A check that did nothing and found nothing wrong is stored but not logged.
  bool writeLine = !run.actions.empty() || !run.errors.empty();
  {
    std::lock_guard lock(serviceRecoveryLogMu);
    const auto now = clock_.steadyNow();
    // A watchdog repeat is dropped only within 300 seconds of the last line written. Dropped
    // repeats do not move that time: after a line at 0 s, repeats up to 299 s are silent and one
    // at 300 s is written. Any change in the summary, even in the route count, is written at once,
    // as is a check with another reason.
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
