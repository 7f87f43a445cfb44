/*
 * Carries out the control check's steps by forwarding each to the flow that already does it: the
 * driver check, consent, save, sync and start use the proxy flows' deps, the service preparation
 * uses the guided start, and the status line and reports use the simple panel. No results are kept
 * between the steps here; the configuration and the report travel through the arguments.
 */
#include "guiviews/window/window_control_check.h"

#include <chrono>

#include "core/config_sync.h"
#include "guiviews/diagnostics/diagnostics_report_text.h"
#include "guiviews/diagnostics/shown_reports.h"
#include "guiviews/dns/dns_proxy_flows_ipv6.h"
#include "guiviews/framework/ui_setters.h"
#include "guiviews/simple_mode/guided_service_ready.h"
#include "guiviews/simple_mode/simple_mode_panel.h"

namespace vk {

void WindowControlCheckSteps::simpleStatus(const std::string& text) { vk::simpleStatus(*simple_, text); }

VPNDriverRiskStatus WindowControlCheckSteps::inspectVPNGatewayDriverRisk(const std::string& gateway) {
  return proxy_->driverInspector->inspectVPNGatewayDriverRiskCached(gateway, std::chrono::nanoseconds::zero());
}

bool WindowControlCheckSteps::ensureRiskyVPNDriverConsent(VeskConfig* config, const VPNDriverRiskStatus& status) {
  return askRiskyDriverConsent(*proxy_, config, status);
}

Status WindowControlCheckSteps::ensureGuidedServiceReady(const VeskConfig& config) {
  return vk::ensureGuidedServiceReady(*guided_, config);
}

std::pair<bool, ServiceConfigSyncResponse> WindowControlCheckSteps::syncConfigToServiceDetailed(
    const VeskConfig& config) {
  // The client and the address come from the same deps the proxy's start below receives.
  return vk::syncConfigToServiceDetailed(*proxy_->http, config, proxy_->baseURL);
}

Status WindowControlCheckSteps::saveConfig(const VeskConfig& config) { return saveDNSProxyFlowConfig(*proxy_, config); }

// The configuration is the GUI's by now (posted before the start), as the proxy's own start
// reads it.
Status WindowControlCheckSteps::startDNSProxyWithIPv6Consent(const VeskConfig&) {
  // The argument is ignored, so a configuration that has not been posted yet would not take part
  // in this start.
  return startDNSProxyForRepair(*proxy_);
}

std::pair<bool, ServiceDiagnosticsReport> WindowControlCheckSteps::queryDiagnosticsReport() {
  return vk::queryDiagnosticsReport(simple_->diagnosticsQuery, true);
}

void WindowControlCheckSteps::renderSimpleDiagnostics(bool answered, const ServiceDiagnosticsReport& report) {
  vk::renderSimpleDiagnostics(*simple_, answered, report);
}

void WindowControlCheckSteps::showDiagnosticsReport(const ServiceDiagnosticsReport& report) {
  // The companions and the rules are fetched when the report is shown, so they can be newer than
  // the report they accompany.
  const DiagnosticsCompanions companions = simple_->ports.report.companions();
  const DomainRulesState rules = simple_->ports.report.domainRulesState();
  const std::string text = formatDiagnosticsReport(report, companions.info, companions.file, rules);
  // The lambda captures the local text by reference, so it must run before this method returns;
  // storing or posting it for later would leave it with a dangling string.
  showReport(simple_->shownReports.get(), ReportPlace::statusPage, report,
             [&] { setTextEditText(dispatch_, reportBox_, text); });
}

}  // namespace vk
