// The control check's steps as its tests hold them: each step is recorded by name in order, and
// answers from fields the test sets (by default a check that goes through).
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "guiviews/validation/control_check_port.h"

namespace vk::testing {

class FakeControlCheckSteps : public ControlCheckStepsPort {
 public:
  VeskConfig configSnapshotFromUI() override { return form; }
  void simpleStatus(const std::string& text) override { statuses.push_back(text); }
  void simpleStartFromGUI() override { steps.push_back("first start"); }
  VPNDriverRiskStatus inspectVPNGatewayDriverRisk(const std::string&) override {
    steps.push_back("driver");
    return VPNDriverRiskStatus{.Detected = true, .Risky = true};
  }
  bool ensureRiskyVPNDriverConsent(VeskConfig* config, const VPNDriverRiskStatus&) override {
    steps.push_back("consent");
    if (consent) config->RiskyVPNDriverConsent = "fingerprint";
    return consent;
  }
  Status ensureGuidedServiceReady(const VeskConfig&) override {
    steps.push_back("service ready");
    if (!serviceError.empty()) return fail(serviceError);
    return {};
  }
  std::pair<bool, ServiceConfigSyncResponse> syncConfigToServiceDetailed(const VeskConfig& config) override {
    steps.push_back("sync");
    synced = config;
    return {syncAccepted, ServiceConfigSyncResponse{.OK = syncAccepted, .Message = "revision 0"}};
  }
  Status saveConfig(const VeskConfig&) override {
    steps.push_back("save");
    return {};
  }
  void applyConfigSnapshotToUI(const VeskConfig&) override { steps.push_back("apply to form"); }
  Status startDNSProxyWithIPv6Consent(const VeskConfig&) override {
    steps.push_back("start proxy");
    if (!proxyError.empty()) return fail(proxyError);
    return {};
  }
  Status recoverDNSBackupFromGUI() override {
    steps.push_back("recover backup");
    return {};
  }
  std::pair<bool, ServiceDiagnosticsReport> queryDiagnosticsReport() override {
    steps.push_back("diagnostics");
    return {reportAnswered, report};
  }
  void renderSimpleDiagnostics(bool answered, const ServiceDiagnosticsReport&) override {
    steps.push_back(answered ? "render answered" : "render silent");
  }
  void showDiagnosticsReport(const ServiceDiagnosticsReport&) override { steps.push_back("report box"); }
  void markStartupValidationComplete() override { steps.push_back("stamp"); }

  // What the form holds; what reached the service.
  VeskConfig form, synced;
  ServiceDiagnosticsReport report;
  bool consent = true, syncAccepted = true, reportAnswered = true;
  // Set: the service's readiness or the proxy's start fails with it.
  std::string serviceError, proxyError;
  std::vector<std::string> steps, statuses;
};

}  // namespace vk::testing
