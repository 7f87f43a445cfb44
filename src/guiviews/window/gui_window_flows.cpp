/*
 * Builds one window's flows in dependency order, wires them to the shell's tasks, slots and
 * prompts, and turns an action's name into a call on one of them. A status refresh goes through
 * the refresher, which collects a snapshot and hands it to the renderer, whose
 * afterComponentButtons hooks carry it on to other flows. Many closures capture the object and
 * look a member up when they run, so flows that need each other can be built in turn. start()
 * begins the polling after construction, stop() ends it, and the destructor takes back the hooks
 * set on the tasks.
 */
#include "guiviews/window/gui_window_flows.h"

#include "core/app_log.h"
#include "core/app_paths.h"
#include "core/elevated_self.h"
#include "core/service_file_status.h"
#include "dnsproxy/kept_proxy_stop.h"
#include "guiviews/framework/ui_setters.h"
#include "guiviews/self_update/app_update_flows.h"
#include "guiviews/simple_mode/guided_start_deps.h"
#include "guiviews/simple_mode/simple_mode_deps.h"
#include "guiviews/simple_mode/simple_mode_panel.h"
#include "guiviews/status/gui_status_clients.h"
#include "guiviews/window/gui_snapshots.h"
#include "platform/session.h"

namespace vk {
namespace {

// The window's slots as the renderings reach them: without the buttons whose flow is missing.
class SlotsWithout final : public UISlots {
 public:
  SlotsWithout(const UISlots& all, std::set<std::string> left) : all_(all), left_(std::move(left)) {}
  // A left-out name gives null even when the window has that slot; other names go to the full set,
  // which must outlive this object.
  UISlot* slot(const std::string& name) const override { return left_.contains(name) ? nullptr : all_.slot(name); }

 private:
  const UISlots& all_;
  std::set<std::string> left_;
};

}  // namespace

GUIWindowFlows::GUIWindowFlows(GUIWindowFlowsEnv env, std::unique_ptr<LiveGUIStatusSources> sources)
    : env_(std::move(env)), sources_(std::move(sources)) {
  const GUIStartOptions& options = env_.options;
  // The constructor's argument wins, then the factory in the options, then the live sources; the
  // code below takes sources_ to be set.
  if (!sources_) sources_ = options.statusSources ? options.statusSources() : makeLiveGUIStatusSources();
  // Closures that capture this local by reference refer to the shell's own object, so they outlast
  // the constructor but not the shell state. The refresher's render hook dereferences renderer_,
  // still null here, so no pass may render before the renderer is built below.
  GUIShellState& shell = env_.shell;
  // Before the privileged actions: its refreshes are theirs.
  refresher_ = std::make_unique<GUIStatusRefresher>(
      shell.dispatch, threadDelayRunner(),
      GUIStatusRefreshHooks{
          .collect = [this](bool probe) { return collectGUIStatus(sources_->sources, probe); },
          .render = [this](const GUIStatusSnapshot& s) { renderGUIStatusOnUI(*renderer_, s); },
          .busyTasks = [&shell] { return shell.tasks.busyTasks(); },
          .setTasksLabel =
              [this](const std::string& text) {
                setLabelText(env_.shell.dispatch, env_.uiSlots.slot("backgroundTasksLabel"), text);
              },
          .log = nullptr,
          .startThread = nullptr,
          .requestFoundPassRunning = nullptr,
          .workerBeforeFinish = nullptr,
      });
  statusPort_ = std::make_unique<WindowServiceStatus>(*refresher_);
  if (options.installEnv) {
    // The executable this window installs stands for the program everywhere: the service's
    // copy is compared with it and the hand-over starts it elevated, whatever process happens
    // to run the window.
    self_ = liveElevatedSelf();
    self_->executablePath = options.installEnv().executablePath;
    // The path function is copied and called on each comparison; when it gives nothing, the
    // comparison gets an empty path. ownServiceFileStatus() returns this same source, so the
    // bootstrap port and the status passes judge the service's copy by one executable.
    sources_->sources.serviceFileStatus = [exe = self_->executablePath](bool apiOK, std::string_view apiBuild) {
      return serviceFileStatusFor(exe().value_or(std::string()), serviceBinaryPath(), apiOK, apiBuild,
                                  processBinaryFingerprintCache());
    };
  }
  operationsPort_ = std::make_unique<LiveServiceOperations>(
      options.args, options.installEnv ? options.installEnv : std::function(liveServiceInstallEnv));
  // appUpdate_ is still null here, so the closure tests it on each call and gives an empty build
  // until the update flows exist.
  elevationPort_ = std::make_unique<WindowElevation>(
      self_, [this] { return appUpdate_ ? appUpdate_->offeredBuild() : std::string(); });
  keptProxyPort_ = std::make_unique<WindowKeptProxy>(*sources_->http, sources_->sources.baseURL);
  // simple_ is still null here, so text given to this callback is dropped until
  // buildServiceLifecycleFlows() has made the simple mode.
  actionViewPort_ =
      std::make_unique<WindowServiceActionView>(shell, env_.uiSlots, env_.prompts, [this](const std::string& text) {
        if (simple_) simpleStatus(*simple_->deps(), text);
      });
  PrivilegedActionDeps deps = livePrivilegedActionDeps({.operations = *operationsPort_,
                                                        .elevation = *elevationPort_,
                                                        .keptProxy = *keptProxyPort_,
                                                        .view = *actionViewPort_,
                                                        .status = *statusPort_,
                                                        .shell = env_.window},
                                                       shell, options.args);
  privileged_ = std::make_unique<PrivilegedServiceActions>(std::move(deps));
  // While the start-up check runs, it decides on the service file.
  offer_ = std::make_unique<ServiceFileOffer>(
      liveServiceFileOfferDeps(
          shell, env_.uiSlots, env_.prompts, [this] { return env_.window.mainWindowVisible(); },
          [this] { return env_.window.trayIcon() != nullptr; },
          [this] { return validation_ && validation_->state.startupValidationPending.load(); }),
      *privileged_);
  renderedSlots_ = std::make_unique<SlotsWithout>(env_.uiSlots, env_.buttonsWithoutAction);
  // The afterComponentButtons list starts with the service-file offer alone. Later steps put the
  // system status and reports before it, the simple start buttons before those, and the runtime
  // validation question at the end. It then reads: simple buttons, system status and reports,
  // service-file offer, validation. A new hook that only draws belongs ahead of the two that can
  // ask, since a question waits for the user.
  renderer_ = std::unique_ptr<GUIStatusRenderer>(new GUIStatusRenderer{
      .dispatch = shell.dispatch,
      .uiSlots = *renderedSlots_,
      .busy = [&shell] { return shell.tasks.userActions() > 0; },
      .elevated = platform::isProcessElevated,
      .logExists = serviceOrGUILogExists,
      .afterServiceButtons = {},
      .afterComponentButtons = {[this](const GUIStatusSnapshot& s) { offer_->maybeOfferServiceFileUpdate(s); }},
  });
  // The page judges the machine against what the window holds now: the rules as the editors
  // last stored them and the configuration as the last start, stop or save left it.
  systemStatus_ = std::unique_ptr<SystemStatusRenderer>(new SystemStatusRenderer{
      .dispatch = shell.dispatch,
      .uiSlots = *renderedSlots_,
      .rulesState = [this] { return rules_.gui->deps().store->domainRulesStateSnapshot(); },
      .configuration = [this] { return form_->guiConfig(); },
  });
  shownReports_ = std::make_shared<ShownReports>(shell.dispatch, env_.uiSlots);
  // Before the offer, whose question waits for the user.
  renderer_->afterComponentButtons.insert(renderer_->afterComponentButtons.begin(), [this](const GUIStatusSnapshot& s) {
    renderSystemStatusOnUI(*systemStatus_, s);
    shownReports_->judge(s);
  });
  const auto refresh = statusRefresh();
  reportContextPort_ = std::make_unique<WindowDiagnosticsContext>(options.domainRulesState);
  bootstrapPort_ = std::make_unique<WindowServiceBootstrap>(systemClock(), self_, ownServiceFileStatus());
  DiagnosticsActionDeps diagnostics =
      liveDiagnosticsActionDeps(shell, env_.uiSlots, *reportContextPort_, *statusPort_, *bootstrapPort_);
  diagnostics.shownReports = shownReports_;
  diagnostics_ = std::make_unique<DiagnosticsActions>(std::move(diagnostics));
  dnsLive_ = std::make_unique<DNSLiveView>(shell.dispatch, env_.uiSlots, shell.tasks, *sources_->http, systemClock(),
                                           threadDelayRunner(), refresh);
  // Dereferences dnsLive_, the report and bootstrap ports and renderer_, so it has to follow them.
  // It also makes the form, the rules and configPort_, which the action maps and the app page
  // below need.
  buildServiceLifecycleFlows();
  buildAppUpdate();
  buildValidation();
  // A run that takes the documentation's pictures asks nothing: they show the window alone, and
  // a dialog over it would hold the pictures up.
  if (!guiSnapshotDir()) {
    renderer_->afterComponentButtons.emplace_back(
        [this](const GUIStatusSnapshot& s) { validation_->prompts.maybeOfferRuntimeValidation(s); });
  }
  // merge() and emplace() leave a key that is already there alone, so the earlier part keeps an
  // action named twice: a name held by both the live view and ownActions() would run the live
  // view's handler.
  actions_ = dnsLiveViewActions(*dnsLive_);
  actions_.merge(form_->actions());
  actions_.merge(rules_.gui->actions());
  AppPageDeps apps = liveAppPageDeps(shell, env_.uiSlots, *configPort_, *statusPort_);
  apps.baseURL = sources_->sources.baseURL;
  appPage_ = std::make_unique<AppPageActions>(std::move(apps));
  actions_.merge(appPage_->actions());
  rulesDialogs_ = windowDomainRulesDialogDeps(shell, env_.uiSlots, env_.prompts, rules_.gui);
  actions_.merge(domainRulesDialogActions(rulesDialogs_));
  for (const OwnAction& a : ownActions()) actions_.emplace(a.name, [this, run = a.run] { run(*this); });
  // Both hooks capture this object, and the shell's tasks can outlive it, so the destructor has to
  // clear them.
  shell.tasks.setButtonsBusyHook([this] { setLifecycleActionButtonsBusy(env_.shell.dispatch, env_.uiSlots); });
  shell.tasks.setStatusRefreshHook(statusRefresh());
}

void GUIWindowFlows::buildServiceLifecycleFlows() {
  GUIShellState& shell = env_.shell;
  const GUIStartOptions& options = env_.options;
  const auto refresh = statusRefresh();
  form_ = std::make_unique<GUIConfigForm>(
      liveGUIConfigFormDeps(shell, env_.uiSlots, env_.prompts, sources_->memory->statusGateway, refresh),
      options.config);
  configPort_ = std::make_unique<WindowConfig>(*form_);
  rules_ = buildWindowDomainRules(shell, env_.uiSlots, env_.prompts, options.domainRulesStore, options.config,
                                  *configPort_, *statusPort_, sources_->sources.baseURL);
  liveLogPort_ = std::make_unique<WindowDNSLiveLog>(*dnsLive_);
  // Made only when processState is set; otherwise the proxy flows get a null rules pointer.
  // startDomainRulesOnlineOnce() goes by the same flag.
  if (rules_.processState) rulesPort_ = std::make_unique<WindowDomainRulesResync>(rules_.gui);
  DNSProxyFlowDeps proxy = liveDNSProxyFlowDeps({.config = *configPort_,
                                                 .status = *statusPort_,
                                                 .gateway = gatewayPort_,
                                                 .liveLog = *liveLogPort_,
                                                 .rules = rulesPort_.get()},
                                                shell, env_.uiSlots, env_.prompts);
  proxy.baseURL = sources_->sources.baseURL;
  dnsProxy_ = std::make_unique<DNSProxyFlows>(std::move(proxy));

  const std::shared_ptr<const DNSProxyFlowDeps> started = dnsProxy_->sharedDeps();
  statusPassPort_ = std::make_unique<WindowStatusPass>(sources_->sources, *refresher_);
  // guided_ is still null and is passed as the owning pointer itself, so the port can find the
  // guided start once it is made below. This breaks a circle: the guided start needs the deps of
  // simple_, which needs this port.
  simpleModePort_ = std::make_unique<WindowSimpleMode>(shell, env_.prompts, started, guided_);
  SimpleModeDeps simple = liveSimpleModeDeps(
      shell, env_.uiSlots, env_.prompts,
      {.status = *statusPort_, .pass = *statusPassPort_, .report = *reportContextPort_, .window = *simpleModePort_});
  simple.shownReports = shownReports_;
  simple_ = std::make_unique<SimpleMode>(std::move(simple));

  guided_ = std::make_unique<GuidedStart>(liveGuidedStartDeps(dnsProxy_->deps(), simple_->deps(), *bootstrapPort_));
  renderer_->afterComponentButtons.insert(renderer_->afterComponentButtons.begin(),
                                          [this](const GUIStatusSnapshot& s) { simple_->updateSimpleStartButtons(s); });
}

// The shell, window, slots and prompts are kept as references and must outlive the flows, while
// the options are copied. An empty buttonsWithoutAction lets the renderings reach each slot.
GUIWindowFlowsEnv windowFlowsEnv(GUIShellState& shell, WindowShellPort& window, const UISlots& slots,
                                 UIPrompts& prompts, const GUIStartOptions& options) {
  return GUIWindowFlowsEnv{.shell = shell,
                           .window = window,
                           .uiSlots = slots,
                           .prompts = prompts,
                           .options = options,
                           .buttonsWithoutAction = {}};
}

// The body runs before the members are destroyed, so the hooks are gone and the polling is told to
// stop while the flows they reach still exist.
GUIWindowFlows::~GUIWindowFlows() {
  env_.shell.tasks.setButtonsBusyHook(nullptr);
  env_.shell.tasks.setStatusRefreshHook(nullptr);
  refresher_->stopStatusPolling();
}

void GUIWindowFlows::fillRuleEditorsFromState() {
  DomainRulesGUI& rules = *rules_.gui;
  rules.syncDomainRuleEditors(rules.deps().store->domainRulesStateSnapshot().PersonalRules);
  rules.refreshDomainRulesSummary();
}

// Belongs after construction, because the passes reach flows the constructor builds late. The
// pending elevated action comes last, when the polling and the live view have already been
// started.
void GUIWindowFlows::start() {
  refresher_->startStatusPolling();
  dnsLive_->startWithGUI();
  if (!guiSnapshotDir()) validation_->prompts.scheduleStartupValidationPrompt();
  startAppUpdate();
  startDomainRulesOnlineOnce();
  privileged_->runPendingElevatedActionIfAny();
}

// Keeps no record of having run: start() calls it, and so does each activation that finds no check
// pending. For a window started hidden, the call from start() returns at the test, and a later
// activation with the window visible gets through.
void GUIWindowFlows::startDomainRulesOnlineOnce() {
  // A window started hidden in the tray begins when it is first shown.
  if (!rules_.processState || !env_.window.mainWindowVisible()) return;
  rules_.gui->initializeGUIPersonalOnline();
}

void GUIWindowFlows::stop() {
  refresher_->stopStatusPolling();
  dnsLive_->stopDNSLivePolling();
  appUpdate_->stopAppUpdatePolling();
  appUpdate_->abandonAppUpdateDownloads();
}

void GUIWindowFlows::refreshGUIAfterActivation() {
  // Shown from the tray: the rules' synchronisation waits while a control check is due.
  if (!validation_ || !validation_->state.startupValidationPending.load()) startDomainRulesOnlineOnce();
  dnsLive_->refreshGUIAfterActivation();
}

void GUIWindowFlows::openTrayValidation() { validation_->tray.openTrayValidation(); }

ServiceAPIActionEnv GUIWindowFlows::serviceAPIActionEnv() {
  return {.tasks = env_.shell.tasks,
          .http = *sources_->http,
          .requestStatusRefresh = statusRefresh(),
          .baseURL = sources_->sources.baseURL,
          .runner = sources_->sources.runner};
}

// The handlers take the flows as an argument and capture nothing, so the table belongs to no
// instance. The static actionNames() can read it before a window's flows exist, and the
// constructor binds the same entries to its own object.
const std::vector<GUIWindowFlows::OwnAction>& GUIWindowFlows::ownActions() {
  using F = GUIWindowFlows;
  static const std::vector<OwnAction> table = {
      {"pingServiceAPI", [](F& f) { pingServiceAPI(f.serviceAPIActionEnv()); }},
      {"showServiceDNSStatus", [](F& f) { showServiceDNSStatus(f.serviceAPIActionEnv()); }},
      {"refreshAll", [](F& f) { f.refresher_->refreshAll(); }},
      {"updateServiceStatus", [](F& f) { f.refresher_->updateServiceStatus(); }},
      {"installServiceFromGUI", [](F& f) { f.privileged_->installServiceFromGUI(); }},
      {"uninstallServiceFromGUI", [](F& f) { f.privileged_->uninstallServiceFromGUI(); }},
      {"startServiceFromGUI", [](F& f) { f.privileged_->startServiceFromGUI(); }},
      {"stopServiceFromGUI", [](F& f) { f.privileged_->stopServiceFromGUI(); }},
      {"updateServiceFileFromGUI", [](F& f) { f.privileged_->updateServiceFileFromGUI(); }},
      {"refreshSystemStatusFromGUI", [](F& f) { f.diagnostics_->refreshSystemStatusFromGUI(); }},
      {"collectDiagnosticsFromGUI", [](F& f) { f.diagnostics_->collectDiagnosticsFromGUI(); }},
      {"saveDiagnosticsReportFromGUI", [](F& f) { f.diagnostics_->saveDiagnosticsReportFromGUI(); }},
      {"showRecoveryStatusFromGUI", [](F& f) { f.diagnostics_->showRecoveryStatusFromGUI(); }},
      {"startDNSProxyFromGUI",
       [](F& f) {
         // Earlier reports are cleared only when the call returns true; a start that returns false
         // leaves them standing, and the stop below works alike.
         if (f.dnsProxy_->startDNSProxyFromGUI()) clearReportsOfEarlierState(*f.simple_->deps());
       }},
      {"stopDNSProxyFromGUI",
       [](F& f) {
         if (f.dnsProxy_->stopDNSProxyFromGUI()) clearReportsOfEarlierState(*f.simple_->deps());
       }},
      {"restoreDNSFromGUI", [](F& f) { f.dnsProxy_->restoreDNSFromGUI(); }},
      {"simpleCheckFromGUI", [](F& f) { f.simple_->simpleCheckFromGUI(); }},
      {"simpleStartFromGUI", [](F& f) { f.guided_->simpleStartFromGUI(); }},
      {"simpleStopFromGUI", [](F& f) { f.guided_->simpleStopFromGUI(); }},
      {"simpleAddProgramFromGUI", [](F& f) { f.guided_->simpleAddProgramFromGUI(); }},
      {"checkForAppUpdatesFromGUI", [](F& f) { f.appUpdate_->checkForAppUpdatesFromGUI(); }},
  };
  return table;
}

// Gathers the names from static lists and not from actions_, so no instance is needed. A new
// action needs both a name here and a handler: without the name windowFlowActions() makes no
// entry, and without the handler run() returns false.
const std::vector<std::string>& GUIWindowFlows::actionNames() {
  static const std::vector<std::string> all = [] {
    std::vector<std::string> out;
    for (const OwnAction& a : ownActions()) out.emplace_back(a.name);
    const std::vector<std::string>& live = dnsLiveViewActionNames();
    out.insert(out.end(), live.begin(), live.end());
    const std::vector<std::string>& form = GUIConfigForm::actionNames();
    out.insert(out.end(), form.begin(), form.end());
    const std::vector<std::string>& rules = DomainRulesGUI::actionNames();
    out.insert(out.end(), rules.begin(), rules.end());
    const std::vector<std::string>& apps = AppPageActions::actionNames();
    out.insert(out.end(), apps.begin(), apps.end());
    const std::vector<std::string>& dialogs = domainRulesDialogActionNames();
    out.insert(out.end(), dialogs.begin(), dialogs.end());
    return out;
  }();
  return all;
}

// True means that a handler was found and called on this thread, not that its action succeeded.
bool GUIWindowFlows::run(const std::string& action) {
  const auto it = actions_.find(action);
  if (it == actions_.end()) return false;
  it->second();
  return true;
}

// Binds each entry to a name, not a handler. shell.flows is read when the action fires, so the map
// can be made before the flows exist, and an action fired without them does nothing. The shell
// state must outlive the map.
std::map<std::string, std::function<void()>> windowFlowActions(GUIShellState& shell) {
  std::map<std::string, std::function<void()>> actions;
  for (const std::string& name : GUIWindowFlows::actionNames()) {
    actions[name] = [&shell, name] {
      if (shell.flows) shell.flows->run(name);
    };
  }
  return actions;
}

}  // namespace vk
