// What the DNS proxy's start, stop and restore reach outside themselves: the window's ports
// (its configuration, status panel, live log and rules, the gateway check), the GUI's tasks and
// dispatch, the service API, the page's controls, the prompts and the clock. Every change of
// DNS or routes is a request to the service; the GUI never makes one itself.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "core/config.h"
#include "core/service_api_client.h"
#include "dnsproxy/dns_proxy_status_record.h"
#include "dnsproxy/vpn_driver_cache.h"
#include "dnsproxy/vpn_driver_consent_gui.h"
#include "guiviews/dns/dns_backup_recovery_client.h"
#include "guiviews/dns/dns_proxy_ports.h"
#include "guiviews/framework/gui_tasks.h"
#include "guiviews/framework/ui_dispatch.h"
#include "guiviews/framework/ui_prompts.h"
#include "guiviews/framework/ui_slot.h"
#include "platform/http_client.h"

namespace vk {

struct GUIShellState;

inline constexpr const char* kDomainRulesOnlineTaskKey = "domain-rules-online";

struct DNSProxyFlowDeps {
  explicit DNSProxyFlowDeps(DNSProxyFlowPorts ports) : window(ports) {}

  DNSProxyFlowPorts window;
  GUITasks* tasks = nullptr;
  GUIDispatch* dispatch = nullptr;
  std::shared_ptr<platform::HTTPClient> http;
  std::string baseURL = serviceAPIBaseURL();
  // The start's deadline.
  const Clock* clock = &systemClock();
  // The pauses between polls, before the second start and between rules attempts; empty: the
  // clock's sleep (a test's override).
  std::function<void(std::chrono::milliseconds)> sleep;
  // The IPv6 question, and the driver and backup dialogs when those are not given.
  UIPrompts* prompts = nullptr;

  // Any may be null.
  UISlot* dnsProxyEnabledCheck = nullptr;
  UISlot* appMonitorCheck = nullptr;
  UISlot* appAutoRouteCheck = nullptr;
  UISlot* dnsSettingsStatusLabel = nullptr;
  std::vector<UISlot*> simpleStatusLabels;

  // The gateway's driver, asked afresh on every start.
  std::shared_ptr<VPNDriverRiskInspector> driverInspector;
  std::shared_ptr<const vpnDriverConsentStore> consentStore;
  // Empty: message boxes of the prompts on the GUI thread.
  std::shared_ptr<RiskyDriverDialogs> riskyDriverDialogs;
  // Empty: the recovery dialog of the prompts.
  ShowDNSBackupRecoveryDialogFn showDNSBackupRecoveryDialog;

  // One GUI log line; empty: the GUI log (a test's override).
  std::function<void(const std::string&)> log;
};

// The window's pieces: its ports, the shell's tasks and dispatch, the controls by name, the
// prompts, and the backend's HTTP client, driver inspection and consent file.
DNSProxyFlowDeps liveDNSProxyFlowDeps(DNSProxyFlowPorts ports, GUIShellState& shell, const UISlots& slots,
                                      UIPrompts& prompts);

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
