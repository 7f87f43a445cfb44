// The control check's steps over the window's flows: the settings form, the DNS proxy's flows,
// the simple mode's panel and the guided start, which makes the service ready the same way.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "guiviews/apps_options/gui_config_form.h"
#include "guiviews/dns/dns_proxy_flows.h"
#include "guiviews/framework/ui_dispatch.h"
#include "guiviews/framework/ui_slot.h"
#include "guiviews/simple_mode/guided_start.h"
#include "guiviews/simple_mode/simple_mode_check.h"
#include "guiviews/validation/control_check_port.h"

namespace vk {

// Gives the control check one port onto flows that live elsewhere in the window. The steps defined
// here only forward: to the settings form, to the guided start, or to a call held in a flow's
// dependency record. The constructor takes those records by shared pointer from the proxy flows,
// the simple mode and the guided start, and does not keep the first two objects themselves. The
// dispatcher, the form and the guided start are plain references, so they must outlive this
// object.
class WindowControlCheckSteps final : public ControlCheckStepsPort {
 public:
  // reportBox: the status page's diagnosticsReportBox, null when the window has none.
  WindowControlCheckSteps(GUIDispatch& dispatch, GUIConfigForm& form, const DNSProxyFlows& proxy,
                          const SimpleMode& simple, GuidedStart& guided, UISlot* reportBox)
      : dispatch_(dispatch),
        form_(form),
        proxy_(proxy.sharedDeps()),
        simple_(simple.deps()),
        guidedStart_(guided),
        guided_(guided.deps()),
        reportBox_(reportBox) {}

  VeskConfig configSnapshotFromUI() override { return form_.configSnapshotFromUI(); }
  void simpleStatus(const std::string& text) override;
  void simpleStartFromGUI() override { guidedStart_.simpleStartFromGUI(); }
  VPNDriverRiskStatus inspectVPNGatewayDriverRisk(const std::string& gateway) override;
  // Takes the config by pointer where the other steps take a const reference, so the step can
  // change it. A caller that goes on to sync or save should pass on this same object, not a copy
  // taken before the call.
  bool ensureRiskyVPNDriverConsent(VeskConfig* config, const VPNDriverRiskStatus& status) override;
  Status ensureGuidedServiceReady(const VeskConfig& config) override;
  std::pair<bool, ServiceConfigSyncResponse> syncConfigToServiceDetailed(const VeskConfig& config) override;
  Status saveConfig(const VeskConfig& config) override;
  void applyConfigSnapshotToUI(const VeskConfig& config) override { form_.applyConfigSnapshotToUI(config); }
  Status startDNSProxyWithIPv6Consent(const VeskConfig& config) override;
  // Goes through the window port in the simple mode's record, not through proxy_, although it
  // concerns DNS.
  Status recoverDNSBackupFromGUI() override { return simple_->ports.window.recoverDNSBackup(); }
  std::pair<bool, ServiceDiagnosticsReport> queryDiagnosticsReport() override;
  void renderSimpleDiagnostics(bool answered, const ServiceDiagnosticsReport& report) override;
  void showDiagnosticsReport(const ServiceDiagnosticsReport& report) override;
  void markStartupValidationComplete() override { guided_->bootstrap.markStartupValidationComplete(); }

 private:
  GUIDispatch& dispatch_;
  GUIConfigForm& form_;
  const std::shared_ptr<const DNSProxyFlowDeps> proxy_;
  const std::shared_ptr<const SimpleModeDeps> simple_;
  // Kept beside guided_ because simpleStartFromGUI is called on the object, while the bootstrap
  // call needs only its record.
  GuidedStart& guidedStart_;
  const std::shared_ptr<const GuidedStartDeps> guided_;
  UISlot* reportBox_;
};

}  // namespace vk
