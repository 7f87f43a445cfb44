/*
 * Runs the DNS proxy's start and stop and the restore of the system DNS as background tasks. A
 * GUI-thread handler queues a task that holds the shared dependencies; the task sends requests to
 * the service and hands changes of the window back through the dispatch. The start goes through
 * the gateway check, the driver check, the sync and save of the configuration and then the staged
 * start, and a failure in any of these but the save ends it. The stop and the restore each send
 * one request and turn its reply into a line of text. The driver consent and the helper that puts
 * a configuration in force are shared with other flows.
 */
#include "guiviews/dns/dns_proxy_flows.h"

#include <utility>

#include "base/format.h"
#include "base/json.h"
#include "base/text.h"
#include "core/config_sync.h"
#include "guiviews/dns/dns_proxy_flows_ipv6.h"
#include "guiviews/dns/dns_proxy_flows_rules.h"
#include "guiviews/dns/dns_proxy_flows_start.h"
#include "guiviews/status/gui_status_clients.h"
#include "guiviews/status/privileged_actions.h"

namespace vk {
namespace {

using SharedProxyFlowDeps = std::shared_ptr<const DNSProxyFlowDeps>;

// The stop's reply; one that does not decode reads as not stopped.
struct StopReply {
  bool ok = false;
  bool running = false;
  std::string message;
  // The service's own view of the proxy after the stop, when the reply carried one.
  std::optional<ServiceDNSProxyStatus> status;
};

// A body that does not parse, or a reader that ends with an error, gives the default reply, and
// fields already read are dropped with it. A half-decoded "ok" therefore cannot pass for a stop;
// the caller falls through to its plain HTTP-code line.
StopReply decodeStopReply(std::string_view body) {
  auto value = parseFirstJSONValue(body, kServiceAPIMaxReplyBytes);
  if (!value) return {};
  JSONObjectReader r(*value, "dns_proxy_stop");
  StopReply reply;
  reply.ok = r.getBool("ok").value_or(false);
  reply.message = std::string(trimSpace(r.getString("message").value_or("")));
  // A placeholder, so that the running flag has a value when the reply has no "status". The key is
  // looked up again below before the status is handed out, which keeps the placeholder out of the
  // status panel.
  ServiceDNSProxyStatus status = failedServiceDNSProxyStatus("");
  r.getWith("status", status, decodeServiceDNSProxyStatus);
  if (!r.finish()) return {};
  reply.running = status.Running;
  if (value->contains("status")) reply.status = std::move(status);
  return reply;
}

void refreshLiveLog(const DNSProxyFlowDeps& d) {
  if (d.window.liveLog.dnsLiveLogEnabled()) d.window.liveLog.refreshDNSLiveEvents();
}

// Without a dispatch the function is dropped. Callers capture the shared dependencies and the
// configuration by value, so it stays valid if it runs after the task has ended.
void postToUI(const DNSProxyFlowDeps& d, UIFn fn) {
  if (d.dispatch != nullptr) d.dispatch->runOnUI(std::move(fn));
}

// Whether the start may go on past the driver check; a refusal has switched everything off.
bool settleRiskyDriver(const SharedProxyFlowDeps& shared, VeskConfig& config) {
  const DNSProxyFlowDeps& d = *shared;
  if (!d.driverInspector) return true;
  const VPNDriverRiskStatus risk =
      d.driverInspector->inspectVPNGatewayDriverRiskCached(config.Gateway, std::chrono::nanoseconds::zero());
  if (!risk.Risky) return true;
  // Agreement is written into the caller's configuration, which the start then syncs and saves.
  // The GUI gets a copy of it here, so that its own configuration holds the consent too.
  if (askRiskyDriverConsent(d, &config, risk)) {
    postToUI(d, [shared, config] { shared->window.config.applyConfigSnapshotToUI(config); });
    return true;
  }
  // The switches are cleared after the normalizing, so what is sent, stored and shown has them off
  // whatever the normalizing did.
  config = normalizeConfigValues(std::move(config));
  config.DNSProxyEnabled = false;
  config.AppMonitorEnabled = false;
  config.AppAutoRouteEnabled = false;
  putConfigInForce(shared, config);
  showDNSSettingsStatus(d, "Запуск отменён: пользователь не подтвердил работу с обнаруженным драйвером Neo6");
  return false;
}

// Takes the configuration by value because the driver check may change it: the sync and the save
// below must see the changed copy. No return path asks for a status refresh, since the lambda that
// calls this does so afterwards.
void proxyStartTask(const SharedProxyFlowDeps& shared, VeskConfig config) {
  const DNSProxyFlowDeps& d = *shared;
  // Comes before any request to the service, which is why the refusal can say that the system DNS
  // was not changed.
  if (!d.window.gateway.checkGatewayQuiet(config.Gateway)) {
    showDNSSettingsStatus(
        d, sformat("Запуск не выполнен: VPN-шлюз %s недоступен; системный DNS не изменён", config.Gateway));
    // The switch goes with the box: a later save must not turn the proxy back on.
    postToUI(d, [shared] { clearDNSProxySwitchOnUI(*shared); });
    return;
  }
  if (!settleRiskyDriver(shared, config)) return;

  // The save runs even when the sync failed, so the entered settings are kept. A failed save is
  // only logged and the start goes on; a failed sync ends the task, but after the save.
  const auto [synced, reply] = syncConfigToServiceDetailed(*d.http, config, d.baseURL);
  if (Status saved = saveDNSProxyFlowConfig(d, config); !saved) {
    sayDNSProxyFlow(d, sformat("Save config warning: %v", saved.error()));
  }
  if (!synced) {
    showDNSSettingsStatus(d, "Не удалось применить настройки: " + reply.Message);
    return;
  }

  const DNSProxyStartOutcome started = startDNSProxyWithIPv6Consent(d);
  showDNSProxyStartOutcome(d, started, false);
  // The page already has the outcome from the call above, so a failure adds just the log line. The
  // panel update and the rules resync below are for a proxy that started.
  if (started.error) {
    sayDNSProxyFlow(d, sformat("%s error: %v", kDNSProxyStartTaskLabel, *started.error));
    return;
  }
  const ServiceDNSProxyStatus& s = started.status;
  d.window.status.showActionProxyStatus(s);
  sayDNSProxyFlow(d, sformat("%s: running=%v listen=%s mode=%s revision=%d rules=%d", kDNSProxyStartTaskLabel,
                             s.Running, s.Listen, s.ListenMode, s.ConfigRevision, s.DomainRules));
  queueDomainRulesResync(shared);
  refreshLiveLog(d);
}

// A stop's outcome goes to the page's line and to the simple lines, which may still show this
// page's last start (its stages and outcome go there too).
void showStopOutcome(const DNSProxyFlowDeps& d, const std::string& text) {
  showDNSSettingsStatus(d, text);
  showSimpleStatusLines(d, text);
}

// Three kinds of answer are told apart. HTTP 200 with ok=true clears the switch and reports the
// restored DNS. HTTP 200 with ok=false and message "busy" also clears the switch, but shows
// "DNS-Прокси: busy". HTTP 500 leaves the switch as it is and shows the code, as does a 2xx reply
// with neither ok nor a message. A transport error leaves the switch alone too.
void proxyStopTask(const SharedProxyFlowDeps& shared) {
  const DNSProxyFlowDeps& d = *shared;
  auto posted = serviceAPIPostJSON(*d.http, "/dns-proxy/stop", "", kDNSProxyStopTimeout, d.baseURL);
  if (!posted) {
    showStopOutcome(d, "Ошибка остановки DNS-Прокси: " + posted.error().message());
    requestDNSProxyFlowRefresh(d, true);
    return;
  }
  const StopReply reply = decodeStopReply(posted->body);
  const bool answered = posted->status >= 200 && posted->status <= 299;
  // Independent of "ok": a 2xx reply that reports a failed stop still updates the panel if it
  // carries a status.
  if (answered && reply.status) d.window.status.showActionProxyStatus(*reply.status);
  if (answered && reply.ok) {
    postToUI(d, [shared] { clearDNSProxySwitchOnUI(*shared); });
    showStopOutcome(d, "DNS-Прокси остановлен, системный DNS восстановлен");
  } else if (answered && !reply.message.empty()) {
    // The service says whether the proxy still answers and what to do.
    postToUI(d, [shared] { clearDNSProxySwitchOnUI(*shared); });
    showStopOutcome(d, "DNS-Прокси: " + reply.message);
  } else {
    showStopOutcome(d, sformat("DNS-Прокси не остановлен: HTTP %d", posted->status));
  }
  sayDNSProxyFlow(d, sformat("%s HTTP %d: running=%v", kDNSProxyStopTaskLabel, posted->status, reply.running));
  refreshLiveLog(d);
  requestDNSProxyFlowRefresh(d, true);
}

}  // namespace

// Called off the GUI thread and waits for the answer, which is what makes the captures by
// reference valid. The answer starts as false, so a question that is not put counts as a refusal.
bool PromptRiskyDriverDialogs::askYesNo(const std::string& title, const std::string& text) {
  bool agreed = false;
  dispatch_.askOnUISync([&] { agreed = prompts_.askYesNoDefaultNo(title, text, MessageIcon::error); });
  return agreed;
}

void PromptRiskyDriverDialogs::showError(const std::string& title, const std::string& text) {
  dispatch_.askOnUISync([&] { prompts_.messageBox(title, text, MessageIcon::error); });
}

// Dialogs given in the dependencies come first, then message boxes built from the prompts, which
// need the dispatch as well. The built object only borrows both, and it is released when this call
// ends.
bool askRiskyDriverConsent(const DNSProxyFlowDeps& d, VeskConfig* config, const VPNDriverRiskStatus& risk) {
  std::shared_ptr<RiskyDriverDialogs> dialogs = d.riskyDriverDialogs;
  if (!dialogs && d.dispatch != nullptr && d.prompts != nullptr) {
    dialogs = std::make_shared<PromptRiskyDriverDialogs>(*d.dispatch, *d.prompts);
  }
  const vpnDriverConsentStore store = d.consentStore ? *d.consentStore : liveVPNDriverConsentStore();
  // Without a way to ask, nothing can be agreed to.
  return dialogs && ensureRiskyVPNDriverConsent(*dialogs, store, config, risk);
}

void putConfigInForce(const std::shared_ptr<const DNSProxyFlowDeps>& shared, const VeskConfig& config) {
  const DNSProxyFlowDeps& d = *shared;
  (void)syncConfigToServiceDetailed(*d.http, config, d.baseURL);
  (void)saveDNSProxyFlowConfig(d, config);
  // The lambda owns a copy of the configuration and a share of the dependencies, so the caller may
  // go on or finish before it runs.
  postToUI(d, [shared, config] {
    shared->window.config.applyConfigSnapshotToUI(config);
    const std::pair<UISlot*, bool> boxes[] = {{shared->dnsProxyEnabledCheck, config.DNSProxyEnabled},
                                              {shared->appMonitorCheck, config.AppMonitorEnabled},
                                              {shared->appAutoRouteCheck, config.AppAutoRouteEnabled}};
    for (const auto& [box, on] : boxes) {
      // A window may lack some of these boxes; a null slot is skipped.
      if (box != nullptr) box->setChecked(on);
    }
  });
}

// An HTTP error code is still a reply here: it is logged and returned as a value, so callers must
// check the status themselves. The refresh is requested on both paths, because a request whose
// reply was lost may still have taken effect.
Result<platform::HTTPResponse> callServicePost(const DNSProxyFlowDeps& d, const std::string& path,
                                               const std::string& label) {
  auto posted = serviceAPIPostJSON(*d.http, path, "", kServicePostTimeout, d.baseURL);
  if (!posted) {
    sayDNSProxyFlow(d, sformat("%s error: %v", label, posted.error()));
  } else {
    sayDNSProxyFlow(
        d, sformat("%s HTTP %d: %v", label, posted->status, jsonDefaultText(replyObjectOrEmpty(posted->body))));
  }
  requestDNSProxyFlowRefresh(d, true);
  return posted;
}

// Checks run from the outside in: transport error, HTTP code, then the body. A 200 with
// {"ok":true,"dns":" DHCP "} gives "Системный DNS восстановлен · DHCP"; a 503 gives "Системный DNS
// не восстановлен: HTTP 503" without a look at the body.
std::string dnsRestoreOutcomeText(const Result<platform::HTTPResponse>& posted) {
  constexpr const char* kNotRestored = "Системный DNS не восстановлен: ";
  if (!posted) return kNotRestored + posted.error().message();
  if (posted->status < 200 || posted->status > 299) return sformat("%sHTTP %d", kNotRestored, posted->status);
  const JSON reply = replyObjectOrEmpty(posted->body);
  // A missing key and a value that is not a string both read as empty; asking the JSON library for
  // a string from a number would throw.
  const auto text = [&reply](const char* key) {
    const auto it = reply.find(key);
    return it != reply.end() && it->is_string() ? std::string(trimSpace(it->get<std::string>())) : std::string();
  };
  const std::string dns = text("dns");
  const auto ok = reply.find("ok");
  // Only a real boolean true counts: "ok":"true" or "ok":1 is reported as not restored.
  if (ok != reply.end() && ok->is_boolean() && ok->get<bool>()) {
    return dns.empty() ? "Системный DNS восстановлен" : "Системный DNS восстановлен · " + dns;
  }
  // The service writes why into its own log.
  std::string detail = text("message");
  // The reason is the service's message, else its "dns" text, else a fixed phrase, so the line is
  // not left without one.
  if (detail.empty()) detail = dns.empty() ? "служба не подтвердила восстановление" : dns;
  return kNotRestored + detail + " — подробности в журнале службы";
}

std::string restoreDNSThroughService(const DNSProxyFlowDeps& d) {
  const std::string outcome = dnsRestoreOutcomeText(callServicePost(d, "/dns/restore", kDNSRestoreTaskLabel));
  showDNSSettingsStatus(d, outcome);
  return outcome;
}

DNSProxyFlows::DNSProxyFlows(DNSProxyFlowDeps deps)
    : deps_(std::make_shared<const DNSProxyFlowDeps>(std::move(deps))) {}

// The form is checked before anything is touched, so a refusal leaves the box and the
// configuration as they were and queues no task.
bool DNSProxyFlows::startDNSProxyFromGUI() {
  const DNSProxyFlowDeps& d = *deps_;
  if (Status usable = d.window.config.checkDNSForm(); !usable) {
    showDNSSettingsStatus(d, usable.error().message());
    sayDNSProxyFlow(d, sformat("DNS Proxy start refused: %s", usable.error().message()));
    return false;
  }
  // Ticked before the form is read, so that the reading below meets the box already on.
  if (d.dnsProxyEnabledCheck != nullptr) d.dnsProxyEnabledCheck->setChecked(true);
  const VeskConfig config = normalizeConfigValues(d.window.config.dnsConfigFromUI());
  // Puts the normalized values back into the GUI, so that it holds what the task will send. The
  // task keeps its own copy, and later edits do not reach a start under way.
  d.window.config.applyConfigSnapshotToUI(config);
  showDNSSettingsStatus(d, "Применение настроек и запуск DNS-Прокси…");
  return d.tasks->runTaskKey(kServiceLifecycleTaskKey, kDNSProxyStartTaskLabel, [shared = deps_, config] {
    proxyStartTask(shared, config);
    // Every way out ends with the service's own view in the status panel.
    requestDNSProxyFlowRefresh(*shared, true);
  });
}

bool DNSProxyFlows::stopDNSProxyFromGUI() {
  return deps_->tasks->runTaskKey(kServiceLifecycleTaskKey, kDNSProxyStopTaskLabel,
                                  [shared = deps_] { proxyStopTask(shared); });
}

// The restore's POST helper requests the refresh itself, so the task adds none; the returned text
// is dropped because the page already shows it.
bool DNSProxyFlows::restoreDNSFromGUI() {
  return deps_->tasks->runTaskKey(kServiceLifecycleTaskKey, kDNSRestoreTaskLabel,
                                  [shared = deps_] { restoreDNSThroughService(*shared); });
}

}  // namespace vk
