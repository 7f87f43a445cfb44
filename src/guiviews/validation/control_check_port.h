// The steps of the control check as the window carries them out: the form's configuration, the
// status lines, the driver's inspection and consent, the service's readiness, the hand-over of
// the configuration, the proxy's start or the backup's settling, and the self-diagnosis.
#pragma once

#include <string>
#include <utility>

#include "base/result.h"
#include "core/config.h"
#include "core/config_sync.h"
#include "dnsproxy/service_diagnostics_report.h"
#include "dnsproxy/vpn_driver_risk.h"

namespace vk {

class ControlCheckStepsPort {
 public:
  virtual ~ControlCheckStepsPort() = default;
  // GUI thread: the configuration of the form.
  virtual VeskConfig configSnapshotFromUI() = 0;
  // Both simple-mode status lines and the GUI log.
  virtual void simpleStatus(const std::string& text) = 0;
  // GUI thread: the guided first start.
  virtual void simpleStartFromGUI() = 0;
  // A fresh inspection, never a cached verdict.
  virtual VPNDriverRiskStatus inspectVPNGatewayDriverRisk(const std::string& gateway) = 0;
  // Asks for consent to a risky driver and records it in the configuration; false: refused.
  virtual bool ensureRiskyVPNDriverConsent(VeskConfig* config, const VPNDriverRiskStatus& status) = 0;
  virtual Status ensureGuidedServiceReady(const VeskConfig& config) = 0;
  virtual std::pair<bool, ServiceConfigSyncResponse> syncConfigToServiceDetailed(const VeskConfig& config) = 0;
  virtual Status saveConfig(const VeskConfig& config) = 0;
  // GUI thread: the configuration becomes guiConfig and the form shows it.
  virtual void applyConfigSnapshotToUI(const VeskConfig& config) = 0;
  virtual Status startDNSProxyWithIPv6Consent(const VeskConfig& config) = 0;
  virtual Status recoverDNSBackupFromGUI() = 0;
  // With the service's recovery check: whether it answered, and the report.
  virtual std::pair<bool, ServiceDiagnosticsReport> queryDiagnosticsReport() = 0;
  virtual void renderSimpleDiagnostics(bool answered, const ServiceDiagnosticsReport& report) = 0;
  // The report in words into diagnosticsReportBox.
  virtual void showDiagnosticsReport(const ServiceDiagnosticsReport& report) = 0;
  virtual void markStartupValidationComplete() = 0;
};

}  // namespace vk
