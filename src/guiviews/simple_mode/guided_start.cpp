/*
 * Turns the simple mode's three buttons into work on the form, the service and the DNS proxy. The
 * start and stop buttons read the form on the GUI thread, disable the start buttons and queue one
 * background task that holds its own copies of the configurations. The start task goes through its
 * steps in order, each telling by its return value whether the next may run, and a failure past
 * the gateway check goes through rollbackGuidedStart. Form changes made from a task travel back
 * through the UI dispatcher. Both tasks end in endSimpleTask, whatever their outcome.
 */
#include "guiviews/simple_mode/guided_start.h"

#include <chrono>
#include <utility>

#include "approuting/windows_path.h"
#include "base/format.h"
#include "base/text.h"
#include "core/config_sync.h"
#include "guiviews/diagnostics/diagnostics_client.h"
#include "guiviews/dns/dns_proxy_flows.h"
#include "guiviews/dns/dns_proxy_flows_ipv6.h"
#include "guiviews/dns/dns_proxy_flows_rules.h"
#include "guiviews/dns/guided_start_stage.h"
#include "guiviews/simple_mode/guided_service_ready.h"
#include "guiviews/simple_mode/simple_mode_availability.h"
#include "guiviews/simple_mode/simple_mode_panel.h"
#include "guiviews/status/privileged_actions.h"
#include "systemdns/dns_managed.h"

namespace vk {
namespace {

using SharedGuidedDeps = std::shared_ptr<const GuidedStartDeps>;

// The proxy flows' deps, kept alive by the guided ones.
std::shared_ptr<const DNSProxyFlowDeps> guidedProxyDeps(const SharedGuidedDeps& d) { return {d, &d->proxy}; }

// All three parameters are bool, so a swapped order would compile: proxy, monitoring, routing.
void setGuidedSwitches(VeskConfig& config, bool dnsProxy, bool appMonitor, bool autoRoute) {
  config.DNSProxyEnabled = dnsProxy;
  config.AppMonitorEnabled = appMonitor;
  config.AppAutoRouteEnabled = autoRoute;
}

// Without a dispatcher the function is dropped, so a task must not depend on the form having been
// updated.
void postGuidedToUI(const GuidedStartDeps& d, UIFn fn) {
  if (d.proxy.dispatch != nullptr) d.proxy.dispatch->runOnUI(std::move(fn));
}

// Must run on the GUI thread: the tasks reach it through postGuidedToUI, the stop button calls it
// directly.
void applyGuidedOnUI(const GuidedStartDeps& d, const VeskConfig& config) {
  d.proxy.window.config.applyConfigSnapshotToUI(config);
}

void setGuidedBox(UISlot* box, bool checked) {
  if (box != nullptr) box->setChecked(checked);
}

// Reasons stays empty because nothing is wrong with the computer; the tooltip alone says what is
// running.
void disableSimpleStart(const GuidedStartDeps& d, const char* tooltip) {
  if (d.simple && d.simple->uiSlots != nullptr) {
    setSimpleStartAvailability(*d.simple->uiSlots,
                               SimpleStartAvailability{.Enabled = false, .Reasons = {}, .ToolTip = tooltip});
  }
}

// The first value tells whether an answer came, and callers must test it before they rely on the
// report's fields. The report is rendered in both cases, so a query that failed shows in the panel
// too.
std::pair<bool, ServiceDiagnosticsReport> recoveryReport(const GuidedStartDeps& d) {
  if (!d.simple || d.simple->diagnosticsQuery.http == nullptr) {
    return {false, failedServiceDiagnosticsReport("")};
  }
  auto answer = queryDiagnosticsReport(d.simple->diagnosticsQuery, true);
  renderSimpleDiagnostics(*d.simple, answer.first, answer.second);
  return answer;
}

// Trimmed, so that a message made of blanks counts as no error.
std::string rulesSyncError(const GuidedStartDeps& d) {
  if (!d.simple) return {};
  return std::string(trimSpace(d.simple->ports.report.domainRulesState().LastSyncError));
}

// Step 1. False when the start ends here (a refused consent has been rolled back).
bool checkGatewayAndDriver(const SharedGuidedDeps& d, VeskConfig& target, VeskConfig& safe, const VeskConfig& before) {
  const DNSProxyFlowDeps& p = d->proxy;
  // The ping comes before anything is changed, which is why this exit needs no rollback and may
  // promise that the DNS is untouched.
  if (!p.window.gateway.checkGatewayQuiet(target.Gateway)) {
    guidedStatus(*d, sformat("Запуск не выполнен: VPN-шлюз %s недоступен. Подключите VPN и нажмите «Запустить» ещё "
                             "раз; системный DNS не изменён.",
                             target.Gateway));
    return false;
  }
  if (!p.driverInspector) return true;
  const VPNDriverRiskStatus risk =
      p.driverInspector->inspectVPNGatewayDriverRiskCached(target.Gateway, std::chrono::nanoseconds::zero());
  // A failed inspection is only logged; the decision below rests on Risky alone.
  if (!risk.InspectError.empty()) guidedLog(*d, "Проверка VPN-драйвера не завершена: " + risk.InspectError);
  if (!risk.Risky) return true;
  if (!askRiskyDriverConsent(p, &target, risk)) {
    // Here `safe` is still the one built before the question, so the stored configuration carries
    // no new consent.
    rollbackGuidedStart(d, guidedRollbackConfig(safe, before));
    guidedStatus(*d, "Запуск отменён: пользователь не подтвердил работу с обнаруженным драйвером Neo6.");
    return false;
  }
  // The consent was entered in `target` only. Without this rebuild the proxy would start, and a
  // later rollback would be stored, without the permission the user just gave.
  safe = guidedSafeConfig(target);
  guidedLog(*d, sformat("Пользователь явно разрешил запуск с VPN-драйвером %s %s", winpath::base(risk.Path),
                        risk.FileVersion));
  return true;
}

// Steps 1 to 4; false when a step failed (and, past the gateway, was rolled back).
bool bringUpComponents(const SharedGuidedDeps& d, VeskConfig target, VeskConfig safe, const VeskConfig& before) {
  const DNSProxyFlowDeps& p = d->proxy;
  // Filled by ensureGuidedServiceReady before it can fail and captured by reference below, so one
  // lambda words the failure of a first start and of a later one.
  bool firstStart = false;
  // Rolls back first and writes the reason last, so that the reason is the text left standing. It
  // reads `safe` by reference and so includes a consent given in the meantime.
  const auto failWith = [&](const std::string& text) {
    rollbackGuidedStart(d, guidedRollbackConfig(safe, before));
    guidedStatus(*d, (firstStart ? "Первый запуск не завершён: " : "Запуск не завершён: ") + text);
    return false;
  };

  // This call may rewrite `target` and `safe`, so it must come before any use of them. It has
  // already told the reason and undone what was needed, hence no failWith here.
  if (!checkGatewayAndDriver(d, target, safe, before)) return false;

  if (Status ready = ensureGuidedServiceReady(*d, target, &firstStart); !ready) {
    failWith(ready.error().message());
    guidedLog(*d, sformat("Guided first start service error: %v", ready.error()));
    return false;
  }

  guidedStatus(*d, guidedStartStageLine(GuidedStartStage::dnsProxy, "Проверка UDP-порта 53 и подготовка DNS-прокси…"));
  // The safe configuration goes first, so a proxy that cannot start fails while automatic routing
  // is still off.
  if (auto [synced, reply] = syncConfigToServiceDetailed(*p.http, safe, p.baseURL); !synced) {
    return failWith("служба не приняла безопасную конфигурацию — " + reply.Message);
  }
  // The lambda owns a copy of `safe` and a share of the deps, since the GUI may run it after this
  // task has moved on.
  postGuidedToUI(*d, [d, safe] { applyGuidedOnUI(*d, safe); });
  const DNSProxyStartOutcome started = startDNSProxyWithIPv6Consent(p);
  showDNSProxyStartOutcome(p, started, true);
  // The outcome was shown just above for success and failure alike; only an error ends the start.
  if (started.error) {
    failWith("DNS-прокси не запущен — " + started.error->message());
    guidedLog(*d, sformat("Guided first start DNS Proxy error: %v", *started.error));
    return false;
  }

  guidedStatus(*d, guidedStartStageLine(
                       GuidedStartStage::routing,
                       sformat("DNS-прокси запущен (%s, %s). Включение маршрутизации…",
                               started.status.CompatibleMode ? "совместимый IPv6" : "IPv4", started.status.Listen)));
  // By now the proxy runs, so a refusal here makes the rollback stop a live proxy.
  if (auto [synced, reply] = syncConfigToServiceDetailed(*p.http, target, p.baseURL); !synced) {
    return failWith("не применены итоговые настройки — " + reply.Message);
  }
  // The service already works under the target, so a copy that cannot be stored is a warning and
  // no reason to undo the start.
  if (Status saved = saveDNSProxyFlowConfig(p, target); !saved) {
    guidedLog(*d, sformat("Save config warning: %v", saved.error()));
  }
  // Form and boxes switch on only after the service has accepted the target.
  postGuidedToUI(*d, [d, target] {
    applyGuidedOnUI(*d, target);
    for (UISlot* box : {d->proxy.dnsProxyEnabledCheck, d->proxy.appMonitorCheck, d->proxy.appAutoRouteCheck}) {
      setGuidedBox(box, true);
    }
  });
  return true;
}

// Step 5: nothing is rolled back any more; the text tells how the start ended.
void reportGuidedStart(const SharedGuidedDeps& d) {
  guidedStatus(*d, guidedStartStageLine(GuidedStartStage::result, "Проверка итогового состояния…"));
  const auto [complete, report] = recoveryReport(*d);
  if (!complete) {
    guidedStatus(*d, "Компоненты запущены, но итоговая диагностика не ответила.");
  } else if (report.OK) {
    // Marked only for a report that arrived and is OK. A rules list that could not be synchronised
    // changes the text below but does not withhold the mark.
    d->bootstrap.markStartupValidationComplete();
    if (!rulesSyncError(*d).empty()) {
      guidedStatus(*d,
                   "Запуск завершён. Основные компоненты исправны; общий список пока используется из локальной копии.");
    } else {
      guidedStatus(*d, "Запуск завершён. " + report.Summary);
    }
  } else {
    guidedStatus(*d, "Запущено, но диагностика нашла замечания. Смотрите блок «Состояние».");
  }
  // Queued for every ending above, also when the rules show no error.
  queueDomainRulesResync(guidedProxyDeps(d));
}

void endSimpleTask(const SharedGuidedDeps& d) {
  requestDNSProxyFlowRefresh(d->proxy, true);
  refreshSimpleStartStateAfterTask(d->simple);
}

void guidedStartTask(const SharedGuidedDeps& d, const GuidedStartConfigs& configs, const VeskConfig& before) {
  if (bringUpComponents(d, configs.target, configs.safe, before)) reportGuidedStart(d);
  endSimpleTask(d);
}

// Returns nothing, so a failed request cannot keep the next one from being sent. Any HTTP status
// counts as an answer and is just logged; the diagnostics report judges the stop afterwards.
void postSimpleStop(const SharedGuidedDeps& d, const char* path, std::chrono::seconds timeout = kServicePostTimeout) {
  const DNSProxyFlowDeps& p = d->proxy;
  auto posted = serviceAPIPostJSON(*p.http, path, "", timeout, p.baseURL);
  if (!posted) {
    guidedLog(*d, sformat("Simple stop %s error: %v", path, posted.error()));
  } else {
    guidedLog(*d, sformat("Simple stop %s HTTP %d", path, posted->status));
  }
}

// The stop ends what the DNS page may show as running, so its lines go there too.
void guidedStopStatus(const GuidedStartDeps& d, const std::string& text) {
  guidedStatus(d, text);
  showDNSSettingsStatus(d.proxy, text);
}

void guidedStopTask(const SharedGuidedDeps& d, const VeskConfig& config) {
  // Its outcome is only logged there.
  (void)d->proxy.window.config.saveConfigSnapshot(config);
  // Routing is stopped before the proxy, and the report is requested after both so that it
  // describes the state they left.
  postSimpleStop(d, "/apps/autoroute/stop");
  postSimpleStop(d, "/dns-proxy/stop", kDNSProxyStopTimeout);
  const auto [complete, report] = recoveryReport(*d);
  // All five conditions must hold. An interface still on ::1, for example, leaves the stop
  // unconfirmed even when the report is OK and the proxy is down.
  const bool confirmed = complete && report.OK && !report.DNSProxy.Running && !report.DNS.RestorePending &&
                         !dnsItemsHaveLocalhost(report.DNS.Interfaces);
  guidedStopStatus(*d, confirmed ? "Остановлено. Исходные DNS восстановлены."
                                 : "Остановка запрошена. Восстановление DNS не подтверждено — смотрите диагностику.");
  endSimpleTask(d);
}

}  // namespace

GuidedStartConfigs guidedStartConfigs(const VeskConfig& form) {
  VeskConfig target = form;
  setGuidedSwitches(target, true, true, true);
  // A TTL of 0 becomes 60 while 15 stays 15; it is set before normalisation, which therefore sees
  // a positive value.
  if (target.AppRouteTTLMinutes <= 0) target.AppRouteTTLMinutes = kGuidedStartDefaultTTLMinutes;
  target = normalizeConfigValues(std::move(target));
  // Derived while `target` still holds its values; the moves come afterwards.
  VeskConfig safe = guidedSafeConfig(target);
  return {std::move(target), std::move(safe)};
}

VeskConfig guidedSafeConfig(const VeskConfig& target) {
  // Normalised first and switched off last, so the three switches are off whatever normalisation
  // does.
  VeskConfig safe = normalizeConfigValues(target);
  setGuidedSwitches(safe, false, false, false);
  return safe;
}

VeskConfig guidedRollbackConfig(const VeskConfig& safe, const VeskConfig& form) {
  VeskConfig config = safe;
  // Only the switches come from the form. With a form TTL of 0 and monitoring on, the result keeps
  // the safe TTL of 60 and has monitoring alone switched on.
  setGuidedSwitches(config, form.DNSProxyEnabled, form.AppMonitorEnabled, form.AppAutoRouteEnabled);
  return config;
}

VeskConfig guidedStopConfig(const VeskConfig& form) {
  // Unlike the start's configurations, this one is not normalised here: everything but two
  // switches passes through as the form has it.
  VeskConfig config = form;
  config.DNSProxyEnabled = false;
  config.AppAutoRouteEnabled = false;
  return config;
}

void rollbackGuidedStart(const SharedGuidedDeps& d, const VeskConfig& config) {
  const DNSProxyFlowDeps& p = d->proxy;
  (void)serviceAPIPostJSON(*p.http, "/dns-proxy/stop", "", kDNSProxyStopTimeout, p.baseURL);
  // Follows the stop request, whose result is discarded: with no service to answer, the
  // configuration must still be restored.
  putConfigInForce(guidedProxyDeps(d), config);
  discardFirstStartRequest(*d);
}

GuidedStart::GuidedStart(GuidedStartDeps deps) : deps_(std::make_shared<const GuidedStartDeps>(std::move(deps))) {}

bool GuidedStart::simpleStartFromGUI() {
  const GuidedStartDeps& d = *deps_;
  disableSimpleStart(d, kSimpleStartRunningTip);
  // Taken before the start changes the form; it travels with the task as the record the rollback
  // restores from.
  const VeskConfig before = d.proxy.window.config.configSnapshotFromUI();
  GuidedStartConfigs configs = guidedStartConfigs(before);
  guidedStatus(d, guidedStartStageLine(GuidedStartStage::checks, "Проверка VPN-шлюза, системы и драйверов…"));
  // A start that fails early renders no report of its own, so an old verdict would otherwise stay
  // beside the new status.
  if (d.simple) clearSimpleDiagnostics(*d.simple);
  if (d.proxy.tasks == nullptr) return false;
  // The closure holds the shared deps and its own configurations and not `this`, so the task does
  // not need the GuidedStart object.
  return d.proxy.tasks->runTaskKey(
      kServiceLifecycleTaskKey, kGuidedStartTaskLabel,
      [shared = deps_, configs = std::move(configs), before] { guidedStartTask(shared, configs, before); });
}

bool GuidedStart::simpleStopFromGUI() {
  const GuidedStartDeps& d = *deps_;
  disableSimpleStart(d, kSimpleStopRunningTip);
  VeskConfig config = guidedStopConfig(d.proxy.window.config.configSnapshotFromUI());
  // The form and two boxes change at once, before the task runs, whereas the start waits for the
  // service's consent. The monitoring box is left alone.
  applyGuidedOnUI(d, config);
  setGuidedBox(d.proxy.dnsProxyEnabledCheck, false);
  setGuidedBox(d.proxy.appAutoRouteCheck, false);
  guidedStopStatus(d, "Остановка компонентов…");
  if (d.proxy.tasks == nullptr) return false;
  return d.proxy.tasks->runTaskKey(kServiceLifecycleTaskKey, kGuidedStopTaskLabel,
                                   [shared = deps_, config = std::move(config)] { guidedStopTask(shared, config); });
}

void GuidedStart::simpleAddProgramFromGUI() {
  const GuidedStartDeps& d = *deps_;
  // A dialog closed without a choice adds nothing and says nothing.
  if (!d.proxy.window.config.appendTrackedExe()) return;
  guidedStatus(d, "Программа добавлена. Нажмите Запустить или Проверить.");
}

}  // namespace vk
