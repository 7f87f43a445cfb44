/*
 * Fills the flows' dependencies from the live window and backend, and holds the small helpers the
 * flows use to log, show text, wait, refresh and save. The helpers take the same structure and
 * choose between an override in it and the live default, so the flows need not check. Those that
 * write labels do nothing when there is no dispatch.
 */
#include "guiviews/dns/dns_proxy_flows_deps.h"

#include "core/app_log.h"
#include "dnsproxy/vpn_driver_inspect.h"
#include "guiviews/framework/gui_shell_state.h"
#include "guiviews/framework/main_window_description.h"
#include "guiviews/framework/ui_setters.h"
#include "platform/process.h"

namespace vk {

// Tasks, dispatch, prompts and slots are borrowed as raw pointers, so they must outlive the
// returned value, its copies and any task still using them.
DNSProxyFlowDeps liveDNSProxyFlowDeps(DNSProxyFlowPorts ports, GUIShellState& shell, const UISlots& slots,
                                      UIPrompts& prompts) {
  DNSProxyFlowDeps d(ports);
  d.tasks = &shell.tasks;
  d.dispatch = &shell.dispatch;
  d.http = platform::makeHTTPClient();
  d.prompts = &prompts;
  d.dnsProxyEnabledCheck = slots.slot("dnsProxyEnabledCheck");
  d.appMonitorCheck = slots.slot("appMonitorCheck");
  d.appAutoRouteCheck = slots.slot("appAutoRouteCheck");
  d.dnsSettingsStatusLabel = slots.slot("dnsSettingsStatusLabel");
  d.simpleStatusLabels = {slots.slot(slotOf("simpleStatusLabels", 0)), slots.slot(slotOf("simpleStatusLabels", 1))};
  std::shared_ptr<platform::ProcessRunner> runner = platform::makeProcessRunner();
  // The lambda holds its own share of the process runner, which keeps it alive as long as the
  // inspector.
  d.driverInspector = std::make_shared<VPNDriverRiskInspector>(
      [runner](const std::string& gateway) { return inspectVPNGatewayDriverRisk(*runner, gateway); });
  d.consentStore = std::make_shared<const vpnDriverConsentStore>(liveVPNDriverConsentStore());
  d.log = writeAppLogLine;
  return d;
}

void sayDNSProxyFlow(const DNSProxyFlowDeps& d, const std::string& line) {
  if (d.log) {
    d.log(line);
  } else {
    writeAppLogLine(line);
  }
}

void showSimpleStatusLines(const DNSProxyFlowDeps& d, const std::string& text) {
  if (d.dispatch == nullptr) return;
  for (UISlot* label : d.simpleStatusLabels) setLabelText(*d.dispatch, label, text);
}

void showDNSSettingsStatus(const DNSProxyFlowDeps& d, const std::string& text) {
  if (d.dispatch != nullptr) setLabelText(*d.dispatch, d.dnsSettingsStatusLabel, text);
}

// A zero or negative pause returns before the override is called. A null clock falls back to the
// system clock.
void pauseDNSProxyFlow(const DNSProxyFlowDeps& d, std::chrono::milliseconds pause) {
  if (pause <= std::chrono::milliseconds::zero()) return;
  if (d.sleep) {
    d.sleep(pause);
  } else {
    (d.clock != nullptr ? *d.clock : systemClock()).sleepFor(pause);
  }
}

void requestDNSProxyFlowRefresh(const DNSProxyFlowDeps& d, bool probe) { d.window.status.requestStatusRefresh(probe); }

Status saveDNSProxyFlowConfig(const DNSProxyFlowDeps& d, const VeskConfig& config) {
  return d.window.config.saveConfig(config);
}

// Changes the configuration in memory together with the box, but stores nothing; the IPv6 rollback
// copies that configuration afterwards and saves it.
void clearDNSProxySwitchOnUI(const DNSProxyFlowDeps& d) {
  d.window.config.guiConfig().DNSProxyEnabled = false;
  if (d.dnsProxyEnabledCheck != nullptr) d.dnsProxyEnabledCheck->setChecked(false);
}

}  // namespace vk
