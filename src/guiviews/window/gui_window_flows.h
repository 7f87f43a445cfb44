// The window's flows that know the machine, built once per GUI process by either toolkit's
// shell after its window exists: the status passes with their poller and rendering, the API
// ping and the Windows DNS listing, the service page's privileged actions with the hand-over
// to an elevated copy, and the service-file update offer. Both shells, the tests and the
// benchmarks build them here.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/elevated_self.h"
#include "core/service_install.h"
#include "guiviews/apps_options/app_page_actions.h"
#include "guiviews/apps_options/gui_config_form.h"
#include "guiviews/apps_options/gui_start_options.h"
#include "guiviews/diagnostics/diagnostics_actions.h"
#include "guiviews/diagnostics/shown_reports.h"
#include "guiviews/diagnostics/system_status_apply.h"
#include "guiviews/dns/dns_live_view.h"
#include "guiviews/dns/dns_proxy_flows.h"
#include "guiviews/framework/tray_view.h"
#include "guiviews/framework/ui_prompts.h"
#include "guiviews/framework/ui_slot.h"
#include "guiviews/framework/window_shell_port.h"
#include "guiviews/simple_mode/guided_start.h"
#include "guiviews/simple_mode/simple_mode_check.h"
#include "guiviews/status/gui_status_apply.h"
#include "guiviews/status/gui_status_clients.h"
#include "guiviews/status/gui_status_collect.h"
#include "guiviews/status/gui_status_refresh.h"
#include "guiviews/status/privileged_actions.h"
#include "guiviews/status/service_file_offer.h"
#include "guiviews/validation/validation_gui.h"
#include "guiviews/window/gui_shell_steps.h"
#include "guiviews/window/gui_window_ports.h"
#include "guiviews/window/gui_window_rules.h"
#include "guiviews/window/gui_window_rules_dialogs.h"
#include "guiviews/window/gui_window_simple_ports.h"
#include "guiviews/window/window_control_check.h"

namespace vk {

class AppUpdateFlows;
class DomainRulesStore;

struct GUIWindowFlowsEnv {
  GUIShellState& shell;
  WindowShellPort& window;
  const UISlots& uiSlots;
  UIPrompts& prompts;
  // Its configuration is the one applied to the window at its start (whose gateway is the
  // status gateway); its rules state, install environment and status sources are the window's.
  GUIStartOptions options;
  // Buttons whose flow this window does not have yet: the renderings leave them disabled.
  std::set<std::string> buttonsWithoutAction;
};

// The flows of a shell's window as its start options ask for them.
GUIWindowFlowsEnv windowFlowsEnv(GUIShellState& shell, WindowShellPort& window, const UISlots& slots,
                                 UIPrompts& prompts, const GUIStartOptions& options);

class GUIWindowFlows {
 public:
  // sources: where the passes look; null: those of the environment.
  explicit GUIWindowFlows(GUIWindowFlowsEnv env, std::unique_ptr<LiveGUIStatusSources> sources = nullptr);
  // Takes the flows' hooks back from the shell's tasks.
  ~GUIWindowFlows();
  GUIWindowFlows(const GUIWindowFlows&) = delete;
  GUIWindowFlows& operator=(const GUIWindowFlows&) = delete;

  // The rule editors and their summaries as the rules state has them, before the start's log
  // lines.
  void fillRuleEditorsFromState();
  // The end of the GUI's start: the status poller, the DNS live view with its poller, then the
  // action an unelevated copy handed over.
  void start();
  // The GUI exits: the pollers end at their next tick.
  void stop();
  // The main window was activated.
  void refreshGUIAfterActivation();
  // The window is shown: the rules' start-up synchronisation, once per process.
  void startDomainRulesOnlineOnce();
  // The tray's "Проверить и исправить…" and a click on its validation balloon.
  void openTrayValidation();

  // The handler of a named action of the window; false for a name these flows do not handle.
  bool run(const std::string& action);
  // Whether run() has a handler of that name.
  bool handles(const std::string& action) const { return actions_.contains(action); }
  static const std::vector<std::string>& actionNames();

  GUIStatusRefresher& status() { return *refresher_; }
  PrivilegedServiceActions& privileged() { return *privileged_; }
  ServiceFileOffer& serviceFileOffer() { return *offer_; }
  const GUIStatusRenderer& renderer() const { return *renderer_; }
  DNSLiveView& dnsLive() { return *dnsLive_; }
  DNSProxyFlows& dnsProxy() { return *dnsProxy_; }
  SimpleMode& simple() { return *simple_; }
  GuidedStart& guided() { return *guided_; }
  GUIConfigForm& form() { return *form_; }
  AppUpdateFlows& appUpdate() { return *appUpdate_; }
  DomainRulesGUI& domainRules() { return *rules_.gui; }
  AppPageActions& appPage() { return *appPage_; }
  GUIValidation& validation() { return *validation_; }

 private:
  // A status refresh as the parts' deps take it.
  auto statusRefresh() {
    return [this](bool probe) { refresher_->requestStatusRefreshWithProbe(probe); };
  }
  // The service's file compared with the program the window stands for; empty: with this
  // executable.
  std::function<ServiceFileStatus(bool apiOK, std::string_view apiBuild)> ownServiceFileStatus() const {
    return self_ ? sources_->sources.serviceFileStatus : nullptr;
  }
  // The DNS proxy's start, stop and restore, and the simple mode's check, start and stop.
  void buildServiceLifecycleFlows();
  // The update checks, the offer, the download and the confirmation after an update.
  void buildAppUpdate();
  // The polling, and the confirmation when this start follows an update.
  void startAppUpdate();
  // The validation prompts over those flows.
  void buildValidation();
  ServiceAPIActionEnv serviceAPIActionEnv();

  // The handlers these flows hold themselves, each named once; the parts' own handlers come
  // from the parts.
  struct OwnAction {
    const char* name;
    void (*run)(GUIWindowFlows&);
  };
  static const std::vector<OwnAction>& ownActions();

  GUIWindowFlowsEnv env_;
  std::unique_ptr<LiveGUIStatusSources> sources_;
  // This program as the window stands for it when the options name its executable: run
  // elevated by the hand-over and the bootstrap, compared with the service's copy.
  std::optional<ElevatedSelfSystem> self_;
  // The ports of the privileged actions and the proxy flows onto the status panel; the flows
  // that hold them end first.
  std::unique_ptr<WindowServiceStatus> statusPort_;
  std::unique_ptr<LiveServiceOperations> operationsPort_;
  std::unique_ptr<WindowElevation> elevationPort_;
  std::unique_ptr<WindowKeptProxy> keptProxyPort_;
  std::unique_ptr<WindowServiceActionView> actionViewPort_;
  std::unique_ptr<PrivilegedServiceActions> privileged_;
  std::unique_ptr<ServiceFileOffer> offer_;
  std::unique_ptr<UISlots> renderedSlots_;
  std::unique_ptr<GUIStatusRenderer> renderer_;
  std::unique_ptr<GUIStatusRefresher> refresher_;
  std::unique_ptr<SystemStatusRenderer> systemStatus_;
  // The reports on screen, which every rendered pass judges; shared with the flows' tasks.
  std::shared_ptr<ShownReports> shownReports_;
  // What the reports add of the GUI's own and the control setup's stamp, shared by the
  // diagnostics actions, the simple mode and the guided start.
  std::unique_ptr<WindowDiagnosticsContext> reportContextPort_;
  std::unique_ptr<WindowServiceBootstrap> bootstrapPort_;
  std::unique_ptr<DiagnosticsActions> diagnostics_;
  // Reads the passes' HTTP client, so it ends before them.
  std::unique_ptr<DNSLiveView> dnsLive_;
  // The GUI's configuration and the forms that edit it, and the flows' port onto it; the flows
  // below hold the port, so it ends after those.
  std::unique_ptr<GUIConfigForm> form_;
  std::unique_ptr<WindowConfig> configPort_;
  // The rule editors, their save, import and export, and the start's synchronisation.
  WindowDomainRules rules_;
  // The rule analysis and common-list dialogs over the rules, shared with their tasks.
  std::shared_ptr<const DomainRulesDialogDeps> rulesDialogs_;
  // The window's side of the proxy flows' ports, over the parts above; the flows below hold
  // them, so they end after those.
  std::unique_ptr<WindowDNSLiveLog> liveLogPort_;
  PingGatewayCheck gatewayPort_;
  std::unique_ptr<WindowDomainRulesResync> rulesPort_;
  std::unique_ptr<DNSProxyFlows> dnsProxy_;
  // The simple mode's ports: over the refresher, the proxy flows and the guided start below.
  std::unique_ptr<WindowStatusPass> statusPassPort_;
  std::unique_ptr<WindowSimpleMode> simpleModePort_;
  // Reaches the refresher, so it ends before it.
  std::unique_ptr<SimpleMode> simple_;
  std::unique_ptr<GuidedStart> guided_;
  // Reaches the form, so it ends before it.
  std::unique_ptr<AppPageActions> appPage_;
  std::unique_ptr<AppUpdateFlows> appUpdate_;
  std::unique_ptr<WindowStartupQueries> startupQueriesPort_;
  std::unique_ptr<WindowControlCheckSteps> controlCheckPort_;
  std::unique_ptr<WindowValidationSide> validationSidePort_;
  // Reaches the flows above, so it ends first.
  std::unique_ptr<GUIValidation> validation_;
  std::map<std::string, std::function<void()>> actions_;
};

}  // namespace vk
