// The window's side of the simple mode's ports: a status pass over the window's sources rendered
// by its refresher, the service and its file as a report's companions with the rules the
// process holds, the check's actions over the proxy flows and the guided start, and the guided
// start's service bootstrap.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "core/elevated_self.h"
#include "domainrules/rules_state.h"
#include "guiviews/diagnostics/diagnostics_context_port.h"
#include "guiviews/dns/dns_proxy_flows_deps.h"
#include "guiviews/simple_mode/guided_start_ports.h"
#include "guiviews/simple_mode/simple_mode_ports.h"
#include "guiviews/status/gui_status_collect.h"
#include "guiviews/status/gui_status_refresh.h"
#include "guiviews/status/status_pass_port.h"
#include "platform/http_client.h"
#include "platform/process.h"

namespace vk {

class GuidedStart;
struct GUIShellState;
class UIPrompts;

class WindowStatusPass final : public StatusPassPort {
 public:
  WindowStatusPass(const GUIStatusSources& sources, GUIStatusRefresher& refresher)
      : sources_(sources), refresher_(refresher) {}
  GUIStatusSnapshot collectStatus(bool probe) override { return collectGUIStatus(sources_, probe); }
  void renderStatus(const GUIStatusSnapshot& s) override { refresher_.renderGUIStatus(s); }

 private:
  const GUIStatusSources& sources_;
  GUIStatusRefresher& refresher_;
};

// One status query of the service API serves both companions; the rules come from the function
// the start options give (empty: none).
class WindowDiagnosticsContext final : public DiagnosticsContextPort {
 public:
  explicit WindowDiagnosticsContext(std::function<DomainRulesState()> rulesState);
  DiagnosticsCompanions companions() override;
  DomainRulesState domainRulesState() override;

 private:
  std::shared_ptr<platform::HTTPClient> http_;
  std::unique_ptr<platform::ProcessRunner> runner_;
  std::function<DomainRulesState()> rulesState_;
};

// The proxy flows' start and restore, the DNS backup decision through the window's dialog, the
// stored GUI settings, and the guided start the window holds by then.
class WindowSimpleMode final : public SimpleModeWindowPort {
 public:
  WindowSimpleMode(GUIShellState& shell, UIPrompts& prompts, std::shared_ptr<const DNSProxyFlowDeps> proxy,
                   const std::unique_ptr<GuidedStart>& guided)
      : shell_(shell), prompts_(prompts), proxy_(std::move(proxy)), guided_(guided) {}
  GUISettings settings() override;
  Status recoverDNSBackup() override;
  Status startDNSProxyWithIPv6Consent() override;
  std::string restoreDNS() override;
  void simpleStartFromGUI() override;

 private:
  GUIShellState& shell_;
  UIPrompts& prompts_;
  std::shared_ptr<platform::HTTPClient> http_ = platform::makeHTTPClient();
  std::shared_ptr<const DNSProxyFlowDeps> proxy_;
  const std::unique_ptr<GuidedStart>& guided_;
};

// sc.exe over the backend's runner, the request file and the control setup's stamp (the
// diagnostics actions' too) at the clock's time, and the program the window stands for (none: this executable) run
// elevated and compared with the service's file by the function given (empty: the core's check).
class WindowServiceBootstrap final : public ServiceBootstrapPort {
 public:
  WindowServiceBootstrap(const Clock& clock, const std::optional<ElevatedSelfSystem>& self,
                         std::function<ServiceFileStatus(bool apiOK, std::string_view apiBuild)> serviceFileStatus)
      : clock_(clock),
        runner_(platform::makeProcessRunner()),
        self_(self),
        serviceFileStatus_(std::move(serviceFileStatus)) {}
  WindowsServiceInfo queryServiceInfoWithAPI(bool apiOK, const ServiceAPIStatus& status) override;
  ServiceFileStatus currentServiceFileStatusWithAPI(bool apiOK, std::string_view apiBuild) override;
  Status writeFirstStartRequest(const VeskConfig& config) override;
  Status runElevatedSelfAndWait(const std::vector<std::string>& args) override;
  void markStartupValidationComplete() override;

 private:
  const Clock& clock_;
  std::unique_ptr<platform::ProcessRunner> runner_;
  std::optional<ElevatedSelfSystem> self_;
  std::function<ServiceFileStatus(bool apiOK, std::string_view apiBuild)> serviceFileStatus_;
};

}  // namespace vk
