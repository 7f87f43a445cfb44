// The window's validation prompts over its other flows: the start-up check, the runtime offer of
// every rendered snapshot, the tray notice and the control check, which makes the service ready
// the way the guided start does and shares its task key.
#include "core/app_log.h"
#include "core/config_sync.h"
#include "guiviews/diagnostics/diagnostics_report_text.h"
#include "guiviews/diagnostics/shown_reports.h"
#include "guiviews/dns/dns_proxy_flows_ipv6.h"
#include "guiviews/framework/ui_setters.h"
#include "guiviews/simple_mode/guided_service_ready.h"
#include "guiviews/simple_mode/simple_mode_panel.h"
#include "guiviews/window/gui_window_flows.h"

namespace vk {

void GUIWindowFlows::buildValidation() {
  GUIShellState& shell = env_.shell;
  GUIConfigForm* form = form_.get();
  const std::shared_ptr<const DNSProxyFlowDeps> proxy = dnsProxy_->sharedDeps();
  const std::shared_ptr<const SimpleModeDeps> simple = simple_->deps();
  const std::shared_ptr<const GuidedStartDeps> guided = guided_->deps();
  UISlot* reportBox = env_.uiSlots.slot("diagnosticsReportBox");

  ControlCheckDeps check{
      .tasks = &shell.tasks,
      .dispatch = &shell.dispatch,
      .gateway = gatewayPort_,
      .status = *statusPort_,
      .configSnapshotFromUI = [form] { return form->configSnapshotFromUI(); },
      .simpleStatus = [simple](const std::string& text) { simpleStatus(*simple, text); },
      .log = writeAppLogLine,
      .simpleStartFromGUI = [this] { guided_->simpleStartFromGUI(); },
      .inspectVPNGatewayDriverRisk =
          [proxy](const std::string& gateway) {
            return proxy->driverInspector->inspectVPNGatewayDriverRiskCached(gateway, std::chrono::nanoseconds::zero());
          },
      .ensureRiskyVPNDriverConsent =
          [proxy](VeskConfig* config, const VPNDriverRiskStatus& risk) {
            return askRiskyDriverConsent(*proxy, config, risk);
          },
      .ensureGuidedServiceReady = [guided](const VeskConfig& c) { return ensureGuidedServiceReady(*guided, c); },
      .syncConfigToServiceDetailed =
          [proxy](const VeskConfig& c) { return syncConfigToServiceDetailed(*proxy->http, c, proxy->baseURL); },
      .saveConfig = [proxy](const VeskConfig& c) { return saveDNSProxyFlowConfig(*proxy, c); },
      .applyConfigSnapshotToUI = [form](const VeskConfig& c) { form->applyConfigSnapshotToUI(c); },
      // The configuration is the GUI's by now (posted before the start), as the proxy's own
      // start reads it.
      .startDNSProxyWithIPv6Consent = [proxy](const VeskConfig&) { return startDNSProxyForRepair(*proxy); },
      .recoverDNSBackupFromGUI = [simple] { return simple->ports.window.recoverDNSBackup(); },
      .queryDiagnosticsReport = [simple] { return queryDiagnosticsReport(simple->diagnosticsQuery, true); },
      .renderSimpleDiagnostics =
          [simple](bool answered, const ServiceDiagnosticsReport& report) {
            renderSimpleDiagnostics(*simple, answered, report);
          },
      .showDiagnosticsReport =
          [simple, reportBox, &shell](const ServiceDiagnosticsReport& report) {
            const DiagnosticsCompanions companions = simple->ports.report.companions();
            const DomainRulesState rules = simple->ports.report.domainRulesState();
            const std::string text = formatDiagnosticsReport(report, companions.info, companions.file, rules);
            showReport(simple->shownReports.get(), ReportPlace::statusPage, report,
                       [&] { setTextEditText(shell.dispatch, reportBox, text); });
          },
      .markStartupValidationComplete = [guided] { guided->bootstrap.markStartupValidationComplete(); },
  };

  startupQueriesPort_ = std::make_unique<WindowStartupQueries>(*sources_->http, *sources_->runner,
                                                               sources_->sources.baseURL, ownServiceFileStatus());
  const std::vector<std::string>& args = env_.options.args;
  validation_ = std::make_unique<GUIValidation>(GUIValidationDeps{
      .dispatch = &shell.dispatch,
      .delays = &threadDelayRunner(),
      .clock = &systemClock(),
      .prompts = &env_.prompts,
      .trayStart = std::find(args.begin(), args.end(), "--tray") != args.end(),
      .serviceActionStart = !privileged_->pendingAction().empty(),
      .mainWindowExists = [&shell] { return shell.dispatch.mainWindowExists(); },
      .mainWindowVisible = [this] { return env_.window.mainWindowVisible(); },
      .trayIcon = [this] { return env_.window.trayIcon(); },
      .showMainWindowFromTray = [this] { env_.window.showMainWindowFromTray(); },
      .log = writeAppLogLine,
      // The rules' online start comes with the rules editors.
      .initializeGUIPersonalOnline = nullptr,
      .markServiceFileUpdateOffered = [this] { offer_->serviceFileUpdateOffered.store(true); },
      .queries = *startupQueriesPort_,
      .controlCheck = std::move(check),
  });
}

}  // namespace vk
