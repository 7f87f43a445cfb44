// The control check: a background task that makes the service ready, hands it the form's
// configuration, starts the DNS proxy or settles a waiting DNS backup, runs a self-diagnosis
// with the service's recovery check and stamps the computer as confirmed when all is healthy.
// A computer that was never set up gets the guided first start instead.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/result.h"
#include "core/config.h"
#include "core/config_sync.h"
#include "dnsproxy/service_diagnostics_report.h"
#include "dnsproxy/vpn_driver_risk.h"
#include "guiviews/framework/gui_tasks.h"
#include "guiviews/framework/ui_dispatch.h"
#include "guiviews/status/gateway_check_port.h"
#include "guiviews/status/service_status_port.h"
#include "guiviews/validation/validation_need.h"

namespace vk {

// The check shares its key with the service starts, repairs and guided runs, so it never runs
// beside one of them.
inline constexpr const char* kControlCheckTaskKey = "service-lifecycle";
inline constexpr const char* kControlCheckTaskTitle = "Контрольная проверка и восстановление";

struct ControlCheckDeps {
  GUITasks* tasks = nullptr;
  GUIDispatch* dispatch = nullptr;
  GatewayCheckPort& gateway;
  // The refresh after every way out, probing.
  ServiceStatusPort& status;
  // GUI thread: the configuration of the form.
  std::function<VeskConfig()> configSnapshotFromUI;
  // Both simple-mode status lines and the GUI log.
  std::function<void(const std::string&)> simpleStatus;
  std::function<void(const std::string&)> log;
  // GUI thread: the guided first start.
  std::function<void()> simpleStartFromGUI;
  // A fresh inspection, never a cached verdict.
  std::function<VPNDriverRiskStatus(const std::string& gateway)> inspectVPNGatewayDriverRisk;
  // Asks for consent to a risky driver and records it in the configuration; false: refused.
  std::function<bool(VeskConfig* config, const VPNDriverRiskStatus& status)> ensureRiskyVPNDriverConsent;
  std::function<Status(const VeskConfig&)> ensureGuidedServiceReady;
  std::function<std::pair<bool, ServiceConfigSyncResponse>(const VeskConfig&)> syncConfigToServiceDetailed;
  std::function<Status(const VeskConfig&)> saveConfig;
  // GUI thread: the configuration becomes guiConfig and the form shows it.
  std::function<void(const VeskConfig&)> applyConfigSnapshotToUI;
  std::function<Status(const VeskConfig&)> startDNSProxyWithIPv6Consent;
  std::function<Status()> recoverDNSBackupFromGUI;
  // With the service's recovery check: whether it answered, and the report.
  std::function<std::pair<bool, ServiceDiagnosticsReport>()> queryDiagnosticsReport;
  std::function<void(bool answered, const ServiceDiagnosticsReport&)> renderSimpleDiagnostics;
  // The report in words into diagnosticsReportBox.
  std::function<void(const ServiceDiagnosticsReport&)> showDiagnosticsReport;
  std::function<void()> markStartupValidationComplete;
};

class ControlCheck {
 public:
  explicit ControlCheck(ControlCheckDeps deps);

  // GUI thread; returns once the task is queued (or the first start has run). False when the
  // task was not queued.
  bool runStartupValidationFromGUI(const StartupValidationNeed& need);

 private:
  // Shared with the task, which may outlive a call.
  std::shared_ptr<const ControlCheckDeps> deps_;
};

}  // namespace vk
