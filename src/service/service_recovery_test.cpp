/*
 * Runs the service's recovery check against in-memory fakes and pins what it does, in what order,
 * and what it reports. Each test sets up a FakeService, hands its ports and deps to a
 * ServiceRecovery and compares the returned status with the calls and log lines the fakes
 * journaled. One table covers the decisions of a single check; separate tests cover the JSON form,
 * the stopping service, the status before any check and the limit on repeated log lines. The
 * scheduling tests put queued tasks under the test's control, and the last test uses real threads
 * to show that checks exclude each other.
 */
#include "service/service_recovery.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <thread>

#include "support/fake_clock.h"
#include "support/fake_gateway_guard.h"
#include "support/fake_ports.h"
#include "support/fake_proxy_work.h"
#include "support/fake_vpn_driver_guard.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// Given to the fake gateway and expected among the errors, so the rows show that the gateway's own
// text reaches the status unchanged.
constexpr const char* kGatewayMessage = "VPN-шлюз 127.0.0.77 недоступен";

// The service as the check sees it, with a journal of every call that changes something.
struct FakeService {
  // Lent to the check as serviceOperationMu. A mutex and an atomic cannot be copied, so the ports
  // refer to these members and a FakeService has to outlive the ServiceRecovery built on it.
  std::mutex operationMu;
  std::atomic<int> stopping{0};
  VeskConfig config;
  testing::FakeProxyControl proxy{[this](const std::string& name) { calls.push_back(name); }};
  AppRouteCleanupSummary expired;
  bool workerRunning = false;
  // A default Status is success, so the worker starts unless a row puts an error here.
  Status workerStart;
  std::int64_t routes = 0;
  std::function<void()> duringCheck;  // runs inside the check, as the backup verdict is asked for
  // Counts how often the backup verdict was asked for, which stands for the number of full checks.
  // Atomic because the last test reads it while a check sits on another thread.
  std::atomic<int> checks{0};
  Strings calls;
  Strings logs;
  // The Windows DNS: the restore (its reason in the journal), the bindings and the
  // reconciliation are journaled; a restore that goes through leaves nothing on the proxy.
  testing::FakeSystemDNSPort dns{[this](const std::string& name) {
    // The count goes up before duringCheck runs, so a check parked inside the callback is already
    // counted; the last test expects 1 at that moment. The event is kept out of calls, so the rows
    // do not list it.
    if (name == "backup") {
      ++checks;
      if (duringCheck) duringCheck();
    } else if (name == "restore dns") {
      // The reason is part of the entry, so a row tells a restore after a failed start from one
      // made because the proxy is disabled.
      calls.push_back("restore:" + dns.restoreReason);
    } else if (name == "restore ipv6") {
      calls.push_back("bindings");
    } else if (name == "reconcile") {
      calls.push_back("reconcile");
    }
  }};

  testing::FakeVPNDriverGuard vpnDriver{[this](const std::string& name) {
    if (name == "protect") calls.push_back("protect");
  }};

  // The gateway's message is fixed; the fail-safe stops the proxy.
  testing::FakeGatewayGuard gateway{[this](const std::string& name) {
                                      // Holds for every row that asks for a decision: the check
                                      // must request one with a maximum age of 10 s.
                                      if (name == "decision") {
                                        EXPECT_EQ(gateway.lastMaxAge, 10s);
                                      }
                                      if (name != "failsafe") return;
                                      calls.push_back("failsafe");
                                      // The real effect of a fail-safe is imitated here, so that
                                      // the status, which has to show the state after the actions,
                                      // reports the proxy as not running.
                                      proxy.isRunning = false;
                                    },
                                    kGatewayMessage};

  testing::FakeRouteWork routeWork{[this](const std::string& name) {
    if (name == "route") calls.push_back("route");
  }};
  // Asked for the proxy's own address only.
  testing::FakeProxySocket socket{[this](const std::string& name) {
    // The event carries the address after the seven characters of "owners ", so substr(7) leaves
    // just the address to compare with the one the proxy serves on.
    if (name.starts_with("owners ")) {
      EXPECT_EQ(name.substr(7), proxy.local);
    }
  }};

  ServiceRecoveryPorts ports() {
    return {.systemDNS = dns,
            .vpnDriver = vpnDriver,
            .gateway = gateway,
            .routes = routeWork,
            .socket = socket,
            .proxy = proxy,
            .serviceOperationMu = operationMu,
            .serviceStopping = stopping};
  }

  // The callbacks read the members when they are called, so a test may still change config, routes
  // or workerRunning after the ServiceRecovery is built. runTask is left unset: the scheduling
  // fixture supplies its own, and the last test relies on the default, a detached task.
  ServiceRecoveryDeps deps() {
    ServiceRecoveryDeps d;
    d.loadServiceConfig = [this] { return config; };
    d.processID = [] { return std::int64_t{4242}; };
    d.appRoutes.ensureAppRoutesLoaded = [] {};
    d.appRoutes.cleanupExpiredAppRoutes = [this] { return expired; };
    d.appRoutes.currentAppRoutesCount = [this] { return routes; };
    d.appRoutes.appAutoRouteRunning = [this] { return workerRunning; };
    d.appRoutes.startServiceAppAutoRouteDetailed = [this] {
      calls.push_back("worker start");
      // Running follows the outcome of the start, so a failed start is journaled but leaves the
      // worker stopped.
      workerRunning = workerStart.has_value();
      return workerStart;
    };
    d.appRoutes.stopServiceAppAutoRoute = [this] {
      calls.push_back("worker stop");
      workerRunning = false;
      return true;
    };
    d.log = [this](const std::string& line) { logs.push_back(line); };
    return d;
  }
};

// The decision of a lost gateway. It only refuses; what follows depends on which switches are on,
// as the gateway rows show.
gatewaySafetyDecision blocked() { return {.Available = false, .Allowed = false, .Blocked = true}; }

// One check per row, each on a new FakeService so that nothing carries over. Actions, errors and
// calls are compared whole, so an extra entry or a changed order fails the row just as a missing
// one does.
TEST(ServiceRecoveryCheck, Rows) {
  struct Case {
    const char* name;
    std::function<void(FakeService&)> setup;
    Strings actions, errors, calls;
  };
  auto enabled = [](FakeService& s) { s.config.DNSProxyEnabled = true; };
  auto runningProxy = [enabled](FakeService& s) {
    enabled(s);
    s.proxy.isRunning = true;
  };
  // Even an idle check with the proxy disabled asks for the IPv6 bindings to be restored, hence
  // "bindings" in the first row. It is journaled but is not an action, so the result still counts
  // as nothing to do.
  const std::vector<Case> cases = {
      {"nothing to do", [](FakeService&) {}, {}, {}, {"bindings"}},
      {"disabled, binding restore fails",
       [](FakeService& s) { s.dns.bindingsOK = false; },
       {},
       {"failed to restore the original TCP/IPv6 binding state"},
       {"bindings"}},
      {"enabled and idle: started", enabled, {"start_dns_proxy"}, {}, {"start"}},
      {"the start fails with the proxy's error",
       [enabled](FakeService& s) {
         // The proxy's own error text is used when it has one; the next row leaves it empty and
         // gets the general "failed to start DNS Proxy" instead. The action is listed in both,
         // because it names the attempt and not its success.
         enabled(s);
         s.proxy.startOK = false;
         s.proxy.error = "порт 53 занят";
       },
       {"start_dns_proxy"},
       {"порт 53 занят"},
       {"start"}},
      {"the start fails without an error text",
       [enabled](FakeService& s) {
         enabled(s);
         s.proxy.startOK = false;
       },
       {"start_dns_proxy"},
       {"failed to start DNS Proxy"},
       {"start"}},
      {"a failed start while Windows still points at the proxy: exact restore, switch kept",
       [enabled](FakeService& s) {
         // Leftovers on Windows turn a failed start into start, restore, bindings, in that order.
         // Without them, as in the two rows before, the check ends after the start.
         enabled(s);
         s.proxy.startOK = false;
         s.proxy.error = "порт 53 занят";
         s.dns.onProxy = true;
         s.dns.guard.Active = true;
       },
       {"start_dns_proxy", "restore_dns_left_on_localhost"},
       {"порт 53 занят"},
       {"start", "restore:DNS-прокси не запустился", "bindings"}},
      {"the same when the restore is not verified",
       [enabled](FakeService& s) {
         // The guard alone is enough to call for the restore here, as onProxy is not set. The
         // start's error comes first and the restore's second.
         enabled(s);
         s.proxy.startOK = false;
         s.proxy.error = "порт 53 занят";
         s.dns.guard.Active = true;
         s.dns.restoreOK = false;
       },
       {"start_dns_proxy", "restore_dns_left_on_localhost"},
       {"порт 53 занят", "не удалось точно восстановить исходные DNS; резервная копия сохранена"},
       {"start", "restore:DNS-прокси не запустился", "bindings"}},
      {"a backup awaits the user's decision",
       [enabled](FakeService& s) {
         // The waiting backup blocks the start entirely: no call is made, not even for the
         // bindings. Message and BlockReason become two separate errors, in that order.
         enabled(s);
         s.dns.backup = {.Required = true, .Message = "Копия DNS не подтверждена.", .BlockReason = "Проверьте DNS."};
       },
       {"dns_backup_waiting_for_confirmation"},
       {"Копия DNS не подтверждена.", "Проверьте DNS."},
       {}},
      {"a waiting backup does not hold up a running proxy",
       [runningProxy](FakeService& s) {
         // The same verdict is neither reported nor acted on once the proxy runs; the check goes
         // on to the route and the reconciliation.
         runningProxy(s);
         s.dns.backup = {.Required = true, .Message = "Копия DNS не подтверждена."};
       },
       {},
       {},
       {"route", "reconcile"}},
      {"disabled while running",
       [](FakeService& s) { s.proxy.isRunning = true; },
       {"stop_dns_proxy_restore_dns"},
       {},
       {"stop", "bindings"}},
      {"disabled while running, the stop not confirmed",
       [](FakeService& s) {
         // The proxy has no error text of its own here, so an unconfirmed DNS restore shows as the
         // general stop error. The bindings are still restored afterwards.
         s.proxy.isRunning = true;
         s.proxy.stopped.dnsRestored = false;
       },
       {"stop_dns_proxy_restore_dns"},
       {"failed to stop DNS Proxy"},
       {"stop", "bindings"}},
      {"disabled, DNS left on 127.0.0.1",
       [](FakeService& s) { s.dns.onProxy = true; },
       {"restore_dns_left_on_localhost"},
       {},
       {"restore:DNS-прокси отключён", "bindings"}},
      {"disabled, only the guard left",
       [](FakeService& s) { s.dns.guard.Active = true; },
       {"restore_dns_left_on_localhost"},
       {},
       {"restore:DNS-прокси отключён", "bindings"}},
      {"disabled, only a backup left, the restore not verified",
       [](FakeService& s) {
         // The third sign that triggers a restore on its own, after Windows pointing at the proxy
         // and an active guard in the two rows before.
         s.dns.backupRecords = true;
         s.dns.restoreOK = false;
       },
       {"restore_dns_left_on_localhost"},
       {"не удалось точно восстановить исходные DNS; резервная копия сохранена"},
       {"restore:DNS-прокси отключён", "bindings"}},
      {"disabled, DNS left on 127.0.0.1 with the backup removed",
       [](FakeService& s) {
         // When the verdict carries a message, that message takes the place of the general restore
         // error; compare the row before, which has no verdict.
         s.dns.onProxy = true;
         s.dns.restoreOK = false;
         s.dns.verdict = {.Required = true, .Message = "local DNS without a backup"};
       },
       {"restore_dns_left_on_localhost"},
       {"local DNS without a backup"},
       {"restore:DNS-прокси отключён", "bindings"}},
      {"gateway blocked with the proxy enabled",
       [runningProxy](FakeService& s) {
         // The fail-safe both stops the proxy and restores the DNS, so two actions come from one
         // call and no separate "stop" is journaled.
         runningProxy(s);
         s.gateway.decided = blocked();
       },
       {"block_dns_proxy_gateway_unavailable", "stop_dns_proxy_restore_dns"},
       {kGatewayMessage},
       {"failsafe"}},
      {"gateway blocked, nothing restored",
       [enabled](FakeService& s) {
         // The fail-safe runs although the proxy is idle. Each false half of its result adds an
         // error of its own, and both come before the gateway's message.
         enabled(s);
         s.gateway.decided = blocked();
         s.gateway.failSafe = {false, false};
       },
       {"block_dns_proxy_gateway_unavailable", "stop_dns_proxy_restore_dns"},
       {"не удалось подтвердить возврат системного DNS после потери VPN-шлюза",
        "не удалось восстановить исходное состояние TCP/IPv6 после потери VPN-шлюза", kGatewayMessage},
       {"failsafe"}},
      {"gateway blocked with both switches on: the message once",
       [runningProxy](FakeService& s) {
         // Both switches are refused for the same cause: the proxy and the worker each add their
         // action, but the message is not repeated.
         runningProxy(s);
         s.config.AppAutoRouteEnabled = true;
         s.workerRunning = true;
         s.gateway.decided = blocked();
       },
       {"block_dns_proxy_gateway_unavailable", "stop_dns_proxy_restore_dns", "stop_app_autoroute_gateway_unavailable"},
       {kGatewayMessage},
       {"failsafe", "worker stop"}},
      {"only automatic routing, gateway blocked",
       [](FakeService& s) {
         // With the proxy disabled the fail-safe is not called. The proxy's part ends with its
         // usual binding restore, and only then is the worker stopped.
         s.config.AppAutoRouteEnabled = true;
         s.workerRunning = true;
         s.gateway.decided = blocked();
       },
       {"stop_app_autoroute_gateway_unavailable"},
       {kGatewayMessage},
       {"bindings", "worker stop"}},
      {"a risky driver stops the running proxy",
       [runningProxy](FakeService& s) {
         // An ordinary stop and not the fail-safe. The refusal also comes before the route work,
         // which is why "route" is absent.
         runningProxy(s);
         s.vpnDriver.block = "драйвер VPN опасен";
       },
       {"stop_dns_proxy_unsafe_vpn_driver"},
       {"драйвер VPN опасен"},
       {"stop"}},
      {"a risky driver with both switches on: the refusal once",
       [runningProxy](FakeService& s) {
         runningProxy(s);
         s.config.AppAutoRouteEnabled = true;
         s.workerRunning = true;
         s.vpnDriver.block = "драйвер VPN опасен";
       },
       {"stop_dns_proxy_unsafe_vpn_driver", "stop_app_autoroute_unsafe_vpn_driver"},
       {"драйвер VPN опасен"},
       {"stop", "worker stop"}},
      {"only automatic routing, risky driver",
       [](FakeService& s) {
         // The worker is not running, so there is nothing to stop and no action, yet the refusal
         // is still reported and the worker is not started.
         s.config.AppAutoRouteEnabled = true;
         s.vpnDriver.block = "драйвер VPN опасен";
       },
       {},
       {"драйвер VPN опасен"},
       {"bindings"}},
      {"a consented driver whose protection fails",
       [enabled](FakeService& s) {
         // Consent is not enough: the protection has to succeed before the proxy may start. Its
         // failure ends the proxy's part with no start attempted.
         enabled(s);
         s.vpnDriver.consent = true;
         s.vpnDriver.protectionError = "нет доступа";
       },
       {},
       {"защита старого драйвера SoftEther не включена: нет доступа"},
       {"protect"}},
      {"a consented driver protected",
       [enabled](FakeService& s) {
         enabled(s);
         s.vpnDriver.consent = true;
       },
       {"start_dns_proxy"},
       {},
       {"protect", "start"}},
      {"a consent without routing wanted protects nothing",
       [](FakeService& s) { s.vpnDriver.consent = true; },
       {},
       {},
       {"bindings"}},
      {"a start holds the slot",
       [enabled](FakeService& s) {
         // A start already under way elsewhere is left alone. It is reported as an action and not
         // as an error, so the status stays OK.
         enabled(s);
         s.proxy.claimed = true;
       },
       {"dns_proxy_start_in_progress"},
       {},
       {}},
      {"port 53 taken by others",
       [runningProxy](FakeService& s) {
         // The owners are keyed by the proxy's own address. Each is written as address, ":53 PID="
         // and the number, joined by a comma in the order received.
         runningProxy(s);
         s.socket.owners[s.proxy.local] = {{.Address = "0.0.0.0", .PID = 1234}, {.Address = "127.0.0.1", .PID = 77}};
       },
       {"stop_dns_proxy_port_53_conflict"},
       {"UDP port 53 conflict: 0.0.0.0:53 PID=1234, 127.0.0.1:53 PID=77"},
       {"stop"}},
      // A stop that keeps the proxy answering says why, whatever the row that stopped it.
      {"port 53 taken, the stop kept",
       [runningProxy](FakeService& s) {
         runningProxy(s);
         // A stop that keeps the proxy puts its general error and the proxy's reason ahead of the
         // cause of the stop, here the port conflict. The unsafe driver row has the same order.
         s.proxy.keptOnStop = true;
         s.proxy.error = "Системный DNS не восстановлен";
         s.socket.owners[s.proxy.local] = {{.Address = "0.0.0.0", .PID = 1234}};
       },
       {"stop_dns_proxy_port_53_conflict"},
       {"failed to stop DNS Proxy", "Системный DNS не восстановлен", "UDP port 53 conflict: 0.0.0.0:53 PID=1234"},
       {"stop"}},
      {"unsafe driver, the stop kept",
       [runningProxy](FakeService& s) {
         runningProxy(s);
         s.proxy.keptOnStop = true;
         s.proxy.error = "Системный DNS не восстановлен";
         s.vpnDriver.block = "драйвер VPN опасен";
       },
       {"stop_dns_proxy_unsafe_vpn_driver"},
       {"failed to stop DNS Proxy", "Системный DNS не восстановлен", "драйвер VPN опасен"},
       {"stop"}},
      {"matched names cannot be served, the stop kept",
       [runningProxy](FakeService& s) {
         runningProxy(s);
         s.proxy.keptOnStop = true;
         s.proxy.error = "Системный DNS не восстановлен";
         // Here the order turns round: the readiness error is reported first and the failed stop
         // after it.
         s.routeWork.readiness = vk::fail("маршрут не готов");
       },
       {"stop_dns_proxy_upstream_not_ready"},
       {"маршрут не готов", "failed to stop DNS Proxy", "Системный DNS не восстановлен"},
       {"route", "stop"}},
      // The configuration asks for the proxy again (the gateway is back): the kept run is taken
      // over, not checked for a route it no longer makes.
      {"kept and enabled: taken over",
       [runningProxy](FakeService& s) {
         // The proxy is running and kept at once. The take-over goes through the same "start" call
         // as a first start, but is reported under its own action, and neither route nor
         // reconciliation follows in this check.
         runningProxy(s);
         s.proxy.kept = true;
       },
       {"resume_kept_dns_proxy"},
       {},
       {"start"}},
      {"port 53 taken on IPv6",
       [runningProxy](FakeService& s) {
         runningProxy(s);
         // The address is written without brackets, so "::" followed by ":53" reads ":::53".
         s.proxy.local = "::1";
         s.socket.owners[s.proxy.local] = {{.Address = "::", .PID = 5}};
       },
       {"stop_dns_proxy_port_53_conflict"},
       {"UDP port 53 conflict: :::53 PID=5"},
       {"stop"}},
      {"the match DNS route added",
       [runningProxy](FakeService& s) {
         runningProxy(s);
         // Only a route that was added makes an action. The other running rows make the same
         // "route" call and list none.
         s.routeWork.outcome.result = DNSRouteResult::added;
       },
       {"route_match_dns_via_vpn:8.8.8.8"},
       {},
       {"route", "reconcile"}},
      {"matched names cannot be served",
       [runningProxy](FakeService& s) {
         runningProxy(s);
         // The readiness error decides the stop and supplies the text. The reconciliation is
         // skipped, since Windows should not be pointed again at a proxy being stopped.
         s.routeWork.outcome.result = DNSRouteResult::failed;
         s.routeWork.readiness = std::unexpected(Error("маршрут к DNS не готов"));
       },
       {"stop_dns_proxy_upstream_not_ready"},
       {"маршрут к DNS не готов"},
       {"route", "stop"}},
      {"a network change re-pointed",
       [runningProxy](FakeService& s) {
         runningProxy(s);
         s.dns.reconciled = true;
       },
       {"switch_dns_to_localhost"},
       {},
       {"route", "reconcile"}},
      {"the reconciliation failed",
       [runningProxy](FakeService& s) {
         runningProxy(s);
         // A failed reconciliation is reported but does not stop the proxy: no "stop" follows.
         s.dns.reconciled = std::unexpected(Error("исходный DNS активного интерфейса не найден после изменения сети"));
       },
       {},
       {"исходный DNS активного интерфейса не найден после изменения сети"},
       {"route", "reconcile"}},
      {"the fail-safe does not allow the re-switch",
       [runningProxy](FakeService& s) {
         runningProxy(s);
         // The route work still runs; only the reconciliation waits for the gateway's permission,
         // and its absence is not an error.
         s.gateway.allows = false;
       },
       {},
       {},
       {"route"}},
      {"expired app routes removed",
       [](FakeService& s) { s.expired = {.expired = 2, .cleared = 2}; },
       {"cleanup_expired_routes:2"},
       {},
       {"bindings"}},
      {"expired app routes that stay",
       [](FakeService& s) { s.expired = {.expired = 2, .cleared = 1, .failed = 1, .errors = {"route.exe: отказано"}}; },
       {"cleanup_expired_routes:1"},
       {"route.exe: отказано"},
       {"bindings"}},
      {"the worker started",
       [](FakeService& s) { s.config.AppAutoRouteEnabled = true; },
       {"start_app_autoroute_worker"},
       {},
       {"bindings", "worker start"}},
      {"the worker does not start",
       [](FakeService& s) {
         s.config.AppAutoRouteEnabled = true;
         // As with the proxy, the action names the attempt, so it is listed beside the error.
         s.workerStart = std::unexpected(Error("журнал маршрутов недоступен"));
       },
       {"start_app_autoroute_worker"},
       {"журнал маршрутов недоступен"},
       {"bindings", "worker start"}},
      {"the worker runs although disabled",
       [](FakeService& s) { s.workerRunning = true; },
       {"stop_app_autoroute_worker"},
       {},
       {"bindings", "worker stop"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeService s;
    c.setup(s);
    // Taken before the check, so the comparison below shows that the status reports the switch as
    // configured, even when the start failed or the proxy was stopped.
    const bool enabledBefore = s.config.DNSProxyEnabled;
    ServiceRecovery recovery(s.ports(), s.deps());
    const ServiceRecoveryStatus r = recovery.serviceRecoveryCheck("config_update");
    EXPECT_EQ(r.Actions, c.actions);
    EXPECT_EQ(r.Errors, c.errors);
    EXPECT_EQ(s.calls, c.calls);
    EXPECT_EQ(r.OK, c.errors.empty());
    EXPECT_EQ(r.Reason, "config_update");
    EXPECT_EQ(r.Message, "service recovery check");
    EXPECT_EQ(r.DNSProxyEnabled, enabledBefore);
    // Compared with the fakes after the check, so the status must describe the state its own
    // actions left behind, not the one it found.
    EXPECT_EQ(r.DNSProxyRunning, s.proxy.isRunning);
    EXPECT_EQ(r.AppAutoRouteRunning, s.workerRunning);
    EXPECT_EQ(r.PID, 4242);
    EXPECT_EQ(r.CheckedAt, recovery.lastServiceRecoveryStatus().CheckedAt);
    // A check that did nothing and found nothing wrong writes no line; any other first check
    // writes exactly one.
    EXPECT_EQ(s.logs.size(), c.actions.empty() && c.errors.empty() ? 0u : 1u);
  }
}

// A healthy running proxy: Windows pointing at it and an active guard are the wanted state here,
// so there is no action, no error and no log line.
TEST(ServiceRecoveryCheck, TheResultAsJSON) {
  FakeService s;
  s.routes = 3;
  s.dns.guard = {.Active = true, .OwnerPID = 10, .Heartbeat = "2026-01-02T03:04:05Z", .LocalDNS = "127.0.0.1"};
  s.dns.onProxy = true;
  s.config.DNSProxyEnabled = true;
  s.proxy.isRunning = true;
  testing::FakeClock clock;
  ServiceRecovery recovery(s.ports(), s.deps(), clock);
  const JSON j = serviceRecoveryStatusToJSON(recovery.serviceRecoveryCheck("watchdog"));
  Strings keys;
  for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
  // The keys are compared as a sequence, so their order is fixed along with their names.
  EXPECT_EQ(keys,
            (Strings{"ok", "build", "pid", "checked_at", "reason", "dns_proxy_enabled", "dns_proxy_running",
                     "system_dns_localhost", "dns_guard_active", "app_auto_route_enabled", "app_auto_route_running",
                     "managed_routes", "expired_cleared", "expired_failed", "actions", "errors", "guard", "message"}));
  // Empty lists have to come out as [] and not as null or a missing key.
  EXPECT_EQ(j["actions"], JSON::array());
  EXPECT_EQ(j["errors"], JSON::array());
  EXPECT_EQ(j["ok"], true);
  EXPECT_EQ(j["system_dns_localhost"], true);
  EXPECT_EQ(j["dns_guard_active"], true);
  EXPECT_EQ(j["managed_routes"], 3);
  EXPECT_EQ(j["guard"]["local_dns"], "127.0.0.1");
  // Whole seconds in the form of 2026-01-02T03:04:05Z: 10 characters of date, T, 8 of time and Z
  // make 20.
  EXPECT_EQ(j["checked_at"].get<std::string>().size(), 20u);
  EXPECT_TRUE(s.logs.empty());
}

TEST(ServiceRecoveryCheck, WhileTheServiceStopsOnlyTheShutdownSnapshot) {
  FakeService s;
  s.config.DNSProxyEnabled = true;
  s.stopping = true;
  ServiceRecovery recovery(s.ports(), s.deps());
  const ServiceRecoveryStatus r = recovery.serviceRecoveryCheck("manual_api");
  // The caller's "manual_api" is replaced, and the message says "status" where a full check says
  // "check", so a caller can tell that nothing was checked.
  EXPECT_EQ(r.Reason, "service_shutdown");
  EXPECT_EQ(r.Message, "service recovery status");
  EXPECT_TRUE(r.OK);
  EXPECT_TRUE(s.calls.empty());
  EXPECT_EQ(s.checks, 0);
  EXPECT_EQ(recovery.lastServiceRecoveryStatus().Reason, "service_shutdown");
}

TEST(ServiceRecoveryCheck, TheLastStatusBeforeAnyCheckIsOneSnapshot) {
  FakeService s;
  testing::FakeClock clock;
  ServiceRecovery recovery(s.ports(), s.deps(), clock);
  // The first request creates the snapshot and later ones return the same, as the unchanged time
  // after a 10 s step shows. Only a check replaces it.
  const ServiceRecoveryStatus first = recovery.lastServiceRecoveryStatus();
  EXPECT_EQ(first.Reason, "not_checked_yet");
  EXPECT_EQ(first.Message, "service recovery status");
  EXPECT_TRUE(first.OK);
  EXPECT_TRUE(s.calls.empty());
  clock.advance(10s);
  EXPECT_EQ(recovery.lastServiceRecoveryStatus().CheckedAt, first.CheckedAt);
  (void)recovery.serviceRecoveryCheck("manual_api");
  EXPECT_EQ(recovery.lastServiceRecoveryStatus().Reason, "manual_api");
  EXPECT_NE(recovery.lastServiceRecoveryStatus().CheckedAt, first.CheckedAt);
}

// The start fails the same way each time, which gives the non-empty, unchanging result the limit
// applies to.
TEST(ServiceRecoveryCheck, AnUnchangedWatchdogResultIsLoggedOnceEveryFiveMinutes) {
  FakeService s;
  s.config.DNSProxyEnabled = true;
  s.proxy.startOK = false;
  s.proxy.error = "порт 53 занят";
  testing::FakeClock clock;
  ServiceRecovery recovery(s.ports(), s.deps(), clock);
  const std::string line =
      "Recovery check watchdog: actions=[start_dns_proxy] errors=[порт 53 занят] dnsEnabled=true dnsRunning=false "
      "dnsLocal=false autoEnabled=false autoRunning=false routes=0";
  (void)recovery.serviceRecoveryCheck("watchdog");
  ASSERT_EQ(s.logs, Strings{line});
  // 19 steps of 15 s reach 285 s, still inside the window. The next step reaches exactly 300 s,
  // which already counts as expired.
  for (int i = 0; i < 19; ++i) {
    clock.advance(15s);
    (void)recovery.serviceRecoveryCheck("watchdog");
  }
  EXPECT_EQ(s.logs.size(), 1u);  // 285 s
  clock.advance(15s);
  (void)recovery.serviceRecoveryCheck("watchdog");
  EXPECT_EQ(s.logs.size(), 2u);  // 300 s
  // Another reason is always logged, and restarts the window.
  clock.advance(15s);
  (void)recovery.serviceRecoveryCheck("network_link_change");
  EXPECT_EQ(s.logs.size(), 3u);
  clock.advance(15s);
  (void)recovery.serviceRecoveryCheck("watchdog");
  // Only 15 s have passed since the line for the other reason, so this one is held back: returning
  // to "watchdog" does not count as a changed summary.
  EXPECT_EQ(s.logs.size(), 3u);
  // A changed summary is logged at once.
  s.proxy.error = "порт 53 всё ещё занят";
  (void)recovery.serviceRecoveryCheck("watchdog");
  EXPECT_EQ(s.logs.size(), 4u);
}

// Scheduled checks run on tasks the test runs itself, one at a time.
class ServiceRecoveryScheduleTest : public ::testing::Test {
 protected:
  // Replaces the default task runner with a queue, so nothing scheduled runs until drain() is
  // called and no thread is involved.
  ServiceRecoveryScheduleTest() {
    ServiceRecoveryDeps d = s_.deps();
    d.runTask = [this](std::function<void()> task) { tasks_.push_back(std::move(task)); };
    recovery_ = std::make_unique<ServiceRecovery>(s_.ports(), std::move(d));
  }
  // Runs the pending tasks, and those they schedule, to the end; gives the reasons checked.
  Strings drain() {
    Strings reasons;
    while (!tasks_.empty()) {
      // Taken off the queue before it runs, so a task sees only what was scheduled after it; the
      // first test below relies on finding the queue empty during a check.
      auto task = std::move(tasks_.front());
      tasks_.pop_front();
      const int before = s_.checks;
      task();
      // A task that skips its check leaves the count unchanged and adds no reason. A task adds at
      // most one, so two reasons mean two tasks.
      if (s_.checks != before) reasons.push_back(recovery_->lastServiceRecoveryStatus().Reason);
    }
    return reasons;
  }

  FakeService s_;
  std::deque<std::function<void()>> tasks_;
  // Declared last and so destroyed first, while the fakes and the queue it refers to still exist.
  std::unique_ptr<ServiceRecovery> recovery_;
};

TEST_F(ServiceRecoveryScheduleTest, RequestsDuringARunGiveExactlyOneMoreRun) {
  int during = 0;
  s_.duringCheck = [&] {
    // Only the first check makes requests. Otherwise the queued run would queue another, and
    // drain() would never end.
    if (during++ > 0) return;
    for (int i = 0; i < 3; ++i) recovery_->scheduleServiceRecovery("config_update");
    recovery_->scheduleServiceRecovery("watchdog");
    recovery_->scheduleServiceRecovery("watchdog");
    EXPECT_TRUE(tasks_.empty());  // folded, not started
  };
  recovery_->scheduleServiceRecovery("service_start");
  EXPECT_EQ(drain(), (Strings{"service_start", "queued_config_or_service_event"}));
  EXPECT_FALSE(recovery_->scheduledRunning());
}

TEST_F(ServiceRecoveryScheduleTest, WatchdogRequestsDuringARunAreDropped) {
  // No guard against repeats is needed here: a watchdog request during a run queues nothing, so
  // the callback runs once.
  s_.duringCheck = [&] {
    recovery_->scheduleServiceRecovery("watchdog");
    recovery_->scheduleServiceRecovery("watchdog");
  };
  recovery_->scheduleServiceRecovery("network_link_change");
  EXPECT_EQ(drain(), (Strings{"network_link_change"}));
}

// The task has not yet read anything when the later requests arrive, so it will see their changes.
// It keeps the reason of the first request.
TEST_F(ServiceRecoveryScheduleTest, RequestsBeforeTheTaskBeginsAreCoveredByIt) {
  recovery_->scheduleServiceRecovery("service_start");
  recovery_->scheduleServiceRecovery("config_update");
  recovery_->scheduleServiceRecovery("gateway_restored");
  EXPECT_EQ(tasks_.size(), 1u);
  EXPECT_EQ(drain(), (Strings{"service_start"}));
}

TEST_F(ServiceRecoveryScheduleTest, AStopDropsTheQueuedRun) {
  s_.duringCheck = [&] {
    recovery_->scheduleServiceRecovery("config_update");
    // The order matters: the flag goes up first, then the queue is cleared, so the request that
    // follows is refused and cannot fill it again.
    s_.stopping = true;
    recovery_->clearServiceRecoveryQueued();
    recovery_->scheduleServiceRecovery("config_update");
  };
  recovery_->scheduleServiceRecovery("service_start");
  EXPECT_EQ(drain(), (Strings{"service_start"}));
  // Nothing is scheduled while the service stops, and a task that had not begun skips its check.
  recovery_->scheduleServiceRecovery("config_update");
  EXPECT_TRUE(tasks_.empty());
  s_.stopping = false;
  s_.duringCheck = nullptr;
  recovery_->scheduleServiceRecovery("config_update");
  s_.stopping = true;
  // The task was accepted before the stop and looks at the flag when it begins. The running mark
  // has to be released on this path too.
  EXPECT_TRUE(drain().empty());
  EXPECT_FALSE(recovery_->scheduledRunning());
}

TEST(ServiceRecoveryCheck, ADirectCheckWaitsForARunningOneThenRunsInFull) {
  FakeService s;
  s.config.DNSProxyEnabled = true;
  // Guards inside and release. The first check parks in the callback until release is set; the
  // direct one finds inside already true and passes through.
  std::mutex gateMu;
  std::condition_variable gate;
  bool inside = false, release = false;
  s.duringCheck = [&] {
    std::unique_lock lock(gateMu);
    if (inside) return;  // the direct check
    inside = true;
    gate.notify_all();
    gate.wait(lock, [&] { return release; });
  };
  ServiceRecovery recovery(s.ports(), s.deps());
  recovery.scheduleServiceRecovery("watchdog");  // a detached task of its own
  {
    std::unique_lock lock(gateMu);
    // The predicate covers a check that got inside before this wait began. The 30 s only bound a
    // failing run.
    ASSERT_TRUE(gate.wait_for(lock, 30s, [&] { return inside; }));
  }
  ServiceRecoveryStatus direct;
  std::thread manual([&] { direct = recovery.serviceRecoveryCheck("manual_api"); });
  // Gives the direct check time to reach the lock. If its thread is slow to start, the count is
  // still 1, so the delay cannot make the test fail wrongly.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(s.checks, 1);  // still waiting for the lock
  {
    std::lock_guard lock(gateMu);
    release = true;
  }
  gate.notify_all();
  manual.join();
  // The direct check did its own work after the wait and did not take over the first one's result.
  // Its status is read only after join(), once the other thread has finished writing it.
  EXPECT_EQ(s.checks, 2);
  EXPECT_EQ(direct.Reason, "manual_api");
  EXPECT_EQ(direct.Message, "service recovery check");
}

}  // namespace
}  // namespace vk
