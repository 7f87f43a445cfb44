// What the DNS proxy's start, stop and restore reach outside themselves: the GUI's tasks and
// dispatch, the service API, the page's controls, the prompts, the clock, and the functions of
// the GUI's configuration, the live log and the domain rules that the window wires in. Every
// change of DNS or routes is a request to the service; the GUI never makes one itself.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "core/config.h"
#include "core/service_api_client.h"
#include "dnsproxy/dns_proxy_status_record.h"
#include "dnsproxy/vpn_driver_cache.h"
#include "dnsproxy/vpn_driver_consent_gui.h"
#include "domainrules/rules_client.h"
#include "guiviews/dns/dns_backup_recovery_client.h"
#include "guiviews/framework/gui_tasks.h"
#include "guiviews/framework/ui_dispatch.h"
#include "guiviews/framework/ui_prompts.h"
#include "guiviews/framework/ui_slot.h"
#include "platform/http_client.h"

namespace vk {

struct GUIShellState;

inline constexpr const char* kDomainRulesOnlineTaskKey = "domain-rules-online";

// What the rules apply after a sync reports: whether the service applied the layered
// configuration, and the error of the local configuration write.
struct DomainRulesApplyOutcome {
  bool serviceApplied = false;
  std::optional<Error> localError;
};

struct DNSProxyFlowDeps {
  GUITasks* tasks = nullptr;
  GUIDispatch* dispatch = nullptr;
  std::shared_ptr<platform::HTTPClient> http;
  std::string baseURL = serviceAPIBaseURL();
  // The start's deadline.
  const Clock* clock = &systemClock();
  // The pauses between polls, before the second start and between rules attempts; empty: the
  // clock's sleep.
  std::function<void(std::chrono::milliseconds)> sleep;
  // The IPv6 question, and the driver and backup dialogs when those are not given.
  UIPrompts* prompts = nullptr;

  // Any may be null.
  UISlot* dnsProxyEnabledCheck = nullptr;
  UISlot* appMonitorCheck = nullptr;
  UISlot* appAutoRouteCheck = nullptr;
  UISlot* dnsSettingsStatusLabel = nullptr;
  std::vector<UISlot*> simpleStatusLabels;

  // A status refresh, probing or passive.
  std::function<void(bool probe)> requestStatusRefresh;
  // Shows the proxy's status from an action's reply on the lamps and buttons at once.
  std::function<void(const ServiceDNSProxyStatus&)> showActionProxyStatus;
  // Two pings of the gateway from this computer.
  std::function<bool(const std::string& gateway)> checkGatewayQuiet;
  // The gateway's driver, asked afresh on every start.
  std::shared_ptr<VPNDriverRiskInspector> driverInspector;
  std::shared_ptr<const vpnDriverConsentStore> consentStore;
  // Empty: message boxes of the prompts on the GUI thread.
  std::shared_ptr<RiskyDriverDialogs> riskyDriverDialogs;
  // Empty: the recovery dialog of the prompts.
  ShowDNSBackupRecoveryDialogFn showDNSBackupRecoveryDialog;

  // GUI thread only: the GUI's configuration, which this flow changes only in its DNS-proxy
  // switch; the function that replaces it; the configuration of the DNS settings form.
  std::function<VeskConfig&()> guiConfig;
  std::function<void(const VeskConfig&)> applyConfigSnapshotToUI;
  std::function<VeskConfig()> dnsConfigFromUI;
  // Empty: the form is not checked. An error stops the start before anything is changed.
  std::function<Status()> checkDNSForm;
  // Empty: saveConfig of the core (the machine-wide file, else the per-user copy).
  std::function<Status(const VeskConfig&)> saveConfig;

  // The DNS live log: whether it is on, and one fetch of every new event.
  std::function<bool()> dnsLiveLogEnabled;
  std::function<void()> refreshDNSLiveEvents;

  // The domain rules after a start: the online refresh, the apply without cache flush, and
  // the two GUI updates (each posts its own work).
  std::function<RulesOperationResult()> refreshDomainRulesOnline;
  std::function<DomainRulesApplyOutcome()> applyCurrentDomainRulesState;
  std::function<void()> refreshDomainRuleEditorsFromState;
  // Where the resync tells its outcome: not the DNS page's line, which keeps the start's.
  std::function<void(const std::string&)> setDomainRulesResyncStatus;

  // One GUI log line; empty: the GUI log.
  std::function<void(const std::string&)> log;
};

// The window's pieces: the shell's tasks and dispatch, the controls by name, the prompts, the
// status refresher's request, and the backend's HTTP client, pings, driver inspection and
// consent file. The configuration, live-log and rules functions are left for the window.
DNSProxyFlowDeps liveDNSProxyFlowDeps(GUIShellState& shell, const UISlots& slots, UIPrompts& prompts,
                                      std::function<void(bool probe)> requestStatusRefresh);

// Small steps the flows share.
void sayDNSProxyFlow(const DNSProxyFlowDeps& d, const std::string& line);
void showDNSSettingsStatus(const DNSProxyFlowDeps& d, const std::string& text);
// The same text in both simple-mode status lines.
void showSimpleStatusLines(const DNSProxyFlowDeps& d, const std::string& text);
void pauseDNSProxyFlow(const DNSProxyFlowDeps& d, std::chrono::milliseconds pause);
void requestDNSProxyFlowRefresh(const DNSProxyFlowDeps& d, bool probe);
Status saveDNSProxyFlowConfig(const DNSProxyFlowDeps& d, const VeskConfig& config);
// GUI thread: the GUI's DNS-proxy switch off and its box unticked.
void clearDNSProxySwitchOnUI(const DNSProxyFlowDeps& d);

}  // namespace vk
