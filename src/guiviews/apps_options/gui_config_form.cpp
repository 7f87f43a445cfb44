/*
 * Keeps one normalised configuration in memory and moves it between the window's controls, the
 * status gateway and the tasks that store it. A read lays control values over a copy of guiConfig_
 * and normalises the result; applyConfigSnapshotToUI then takes it back in, together with the
 * shown list and the gateway. The list buttons change trackedAppsList_ first and save afterwards,
 * because a save rebuilds TrackedApps from that list. Saves and DNS applies are queued under one
 * task key with copies of the configuration, and a refused DNS apply returns to the GUI thread to
 * restore the earlier values.
 */
#include "guiviews/apps_options/gui_config_form.h"

#include <utility>

#include "base/format.h"
#include "base/text.h"
#include "core/app_log.h"
#include "grammar/tracked_apps.h"
#include "guiviews/apps_options/gui_config_save.h"
#include "guiviews/framework/ui_setters.h"

namespace vk {
namespace {

std::string trimmedText(const UISlot& edit) { return std::string(trimSpace(edit.text())); }

// Compares just the fields overlayDNSForm writes, so an options save made in the meantime does not
// hide that refused DNS values are still in place.
bool sameDNSSettings(const VeskConfig& a, const VeskConfig& b) {
  return a.Gateway == b.Gateway && a.MatchDNS == b.MatchDNS && a.DNSProxyEnabled == b.DNSProxyEnabled;
}

}  // namespace

// gateway_ may point at this object's own ownGateway_, so a copied form would write to the wrong
// one. deps_ is declared ahead of gateway_ and must stay so, because the pointer is chosen from
// it.
GUIConfigForm::GUIConfigForm(GUIConfigFormDeps deps, const VeskConfig& initial)
    : deps_(std::make_shared<const GUIConfigFormDeps>(std::move(deps))),
      gateway_(deps_->statusGateway != nullptr ? deps_->statusGateway : &ownGateway_) {
  applyConfigSnapshotToUI(initial);
}

void GUIConfigForm::say(const std::string& line) const {
  if (deps_->log) {
    deps_->log(line);
  } else {
    writeAppLogLine(line);
  }
}

// Apart from outer blanks the text goes in as typed. checkDNSForm depends on this: normalising
// here would hide a bad address behind a default.
void GUIConfigForm::overlayDNSForm(VeskConfig& config) const {
  const GUIConfigFormDeps& d = *deps_;
  if (d.gatewayEdit != nullptr) config.Gateway = trimmedText(*d.gatewayEdit);
  if (d.matchDNSEdit != nullptr) config.MatchDNS = trimmedText(*d.matchDNSEdit);
  if (d.dnsProxyEnabledCheck != nullptr) config.DNSProxyEnabled = d.dnsProxyEnabledCheck->checked();
}

VeskConfig GUIConfigForm::configSnapshotFromUI() const {
  VeskConfig config = optionsConfigFromUI();
  overlayDNSForm(config);
  // The options were normalised already, but the DNS overlay has since put raw text over them; a
  // gateway of blanks becomes the default one here.
  return normalizeConfigValues(std::move(config));
}

VeskConfig GUIConfigForm::optionsConfigFromUI() const {
  const GUIConfigFormDeps& d = *deps_;
  VeskConfig config = guiConfig_;
  if (d.appMonitorCheck != nullptr) config.AppMonitorEnabled = d.appMonitorCheck->checked();
  if (d.appAutoRouteCheck != nullptr) config.AppAutoRouteEnabled = d.appAutoRouteCheck->checked();
  // A number that does not parse keeps the value before; the normalisation brings one out of
  // range back into it.
  if (d.appRouteTTLEdit != nullptr) {
    if (const auto minutes = parseDecimalInt64(trimmedText(*d.appRouteTTLEdit))) config.AppRouteTTLMinutes = *minutes;
  }
  // Taken from trackedAppsList_ and not from guiConfig_, since a list button has changed the first
  // and not yet the second when it calls for a save.
  config.TrackedApps = normalizeTrackedApps(trackedAppsList_);
  return normalizeConfigValues(std::move(config));
}

void GUIConfigForm::applyConfigSnapshotToUI(const VeskConfig& config) {
  guiConfig_ = normalizeConfigValues(config);
  // Reads guiConfig_, not the argument, so that an empty gateway reaches the status passes as the
  // default.
  gateway_->setStatusGateway(guiConfig_.Gateway);
  trackedAppsList_ = guiConfig_.TrackedApps;
  refreshTrackedAppsListModel();
}

bool GUIConfigForm::saveConfigSnapshot(const VeskConfig& config) const {
  // The qualifier is needed: the member of the same name hides the free function.
  return vk::saveConfigSnapshot(*deps_, config);
}

void GUIConfigForm::refreshTrackedAppsListModel() {
  trackedAppsList_ = normalizeTrackedApps(trackedAppsList_);
  const GUIConfigFormDeps& d = *deps_;
  if (d.trackedAppsListBox == nullptr || d.dispatch == nullptr) return;
  // Captures the box and a copy of the list instead of the form, so the step can run later without
  // reading the form's members.
  d.dispatch->runOnUI([box = d.trackedAppsListBox, items = trackedAppsList_] {
    // An unchanged list keeps its selection: the page's actions take the form into the GUI's
    // configuration before they read the selected row.
    if (box->items() != items) box->setItems(items);
    // With an empty list there is no row 0 to select.
    if (!items.empty() && box->selectedIndex() < 0) box->setSelectedIndex(0);
  });
}

std::string GUIConfigForm::selectedTrackedApp() const {
  const UISlot* box = deps_->trackedAppsListBox;
  if (box == nullptr) return {};
  const int row = box->selectedIndex();
  // The row comes from the box but indexes trackedAppsList_, so it is checked against that list:
  // with two entries, -1 and 2 both give an empty answer.
  if (row < 0 || static_cast<std::size_t>(row) >= trackedAppsList_.size()) return {};
  return std::string(trimSpace(trackedAppsList_[static_cast<std::size_t>(row)]));
}

bool GUIConfigForm::saveOptionsFromGUIAsync() {
  // The DNS settings go with the configuration as last applied: what their form holds is
  // applied by its own button, and the service may have refused it.
  applyConfigSnapshotToUI(optionsConfigFromUI());
  if (deps_->tasks == nullptr) return false;
  // The configuration is copied when the task is queued, so later edits do not alter what it
  // stores. The refresh is asked for whatever the save's outcome.
  return deps_->tasks->runTaskKey(kConfigSaveTaskKey, "Сохранение настроек", [deps = deps_, config = guiConfig_] {
    (void)vk::saveConfigSnapshot(*deps, config);
    if (deps->requestStatusRefresh) deps->requestStatusRefresh(true);
  });
}

bool GUIConfigForm::appendTrackedExe() {
  if (deps_->prompts == nullptr) return false;
  const Result<std::string> chosen = deps_->prompts->chooseOpenFile(kTrackedExeDialogTitle, kTrackedExeDialogFilter);
  if (!chosen) {
    say(sformat("File dialog error: %v", chosen.error()));
    return false;
  }
  // An empty path means the dialog was cancelled, which is not logged.
  if (chosen->empty()) return false;
  // The normalisation keeps the first spelling of a path already listed in another case.
  trackedAppsList_.push_back(*chosen);
  refreshTrackedAppsListModel();
  (void)saveOptionsFromGUIAsync();
  // Reports that a program was chosen; whether the save could be queued is not passed on.
  return true;
}

void GUIConfigForm::removeSelectedTrackedExeHint() {
  const UISlot* box = deps_->trackedAppsListBox;
  if (box == nullptr) return;
  const int row = box->selectedIndex();
  if (row < 0 || static_cast<std::size_t>(row) >= trackedAppsList_.size()) {
    say("Выберите приложение в списке перед удалением.");
    return;
  }
  // Copied before the erase, because the log line below still needs the name.
  const std::string removed = trackedAppsList_[static_cast<std::size_t>(row)];
  trackedAppsList_.erase(trackedAppsList_.begin() + row);
  refreshTrackedAppsListModel();
  (void)saveOptionsFromGUIAsync();
  say(sformat("Удалено приложение из списка: %s", removed));
}

void GUIConfigForm::clearTrackedApps() {
  trackedAppsList_.clear();
  refreshTrackedAppsListModel();
  (void)saveOptionsFromGUIAsync();
}

void GUIConfigForm::markDNSConfigDirty() {
  const GUIConfigFormDeps& d = *deps_;
  // A null flag counts as ready.
  if (d.guiReady != nullptr && !d.guiReady->load()) return;
  if (d.dispatch != nullptr) setLabelText(*d.dispatch, d.dnsSettingsStatusLabel, "Есть неприменённые изменения");
}

// Starts from guiConfig_ and not from the options controls, so a half-edited route lifetime stays
// out of a DNS apply.
VeskConfig GUIConfigForm::dnsConfigFromUI() const {
  VeskConfig config = guiConfig_;
  overlayDNSForm(config);
  return normalizeConfigValues(std::move(config));
}

// Left unnormalised on purpose: a host name typed as the DNS server would otherwise turn into the
// default address and pass the check.
Status GUIConfigForm::checkDNSForm() const {
  VeskConfig typed = guiConfig_;
  overlayDNSForm(typed);
  return checkConfigAddresses(typed);
}

void GUIConfigForm::applyDNSConfigFromGUI() {
  const GUIConfigFormDeps& d = *deps_;
  // Normalised, a value the record cannot hold would become a default the form does not show:
  // it is refused, and nothing is saved or sent.
  if (Status usable = checkDNSForm(); !usable) {
    if (d.dispatch != nullptr) setLabelText(*d.dispatch, d.dnsSettingsStatusLabel, usable.error().message());
    say(sformat("DNS Proxy config not applied: %s", usable.error().message()));
    return;
  }
  // Must be copied before applyConfigSnapshotToUI overwrites guiConfig_; these are the values a
  // refusal brings back.
  const VeskConfig before = guiConfig_;
  const VeskConfig config = dnsConfigFromUI();
  // The GUI holds the new values before the service has answered.
  applyConfigSnapshotToUI(config);
  if (d.dispatch != nullptr) setLabelText(*d.dispatch, d.dnsSettingsStatusLabel, "Применение настроек…");
  if (d.tasks == nullptr) return;
  (void)d.tasks->runTaskKey(
      kConfigSaveTaskKey, "Применение настроек DNS-Прокси",
      [deps = deps_, config = guiConfig_, takeBack = takeBackRefusedDNSSettings(before, guiConfig_)] {
        // Other outcomes, such as a service that does not answer, leave the new values in the GUI.
        if (applyDNSConfigSnapshot(*deps, config) == DNSConfigApplied::refused) takeBack();
      });
}

std::function<void()> GUIConfigForm::takeBackRefusedDNSSettings(const VeskConfig& accepted, const VeskConfig& refused) {
  // The outer function runs on the task's thread, so it uses its captured dispatch pointer and
  // leaves the form alone. Whether the form still exists is tested inside the posted step, as it
  // may be destroyed before that step runs.
  return [this, alive = std::weak_ptr<const bool>(alive_), dispatch = deps_->dispatch, accepted, refused] {
    if (dispatch == nullptr) return;
    dispatch->runOnUI([this, alive, accepted, refused] {
      // A later apply or a closed window is left as it is; the edits keep what was typed.
      if (alive.expired() || !sameDNSSettings(guiConfig_, refused)) return;
      // Starts from the current configuration, not from accepted, so that options saved since the
      // apply survive; just the DNS fields go back.
      VeskConfig config = guiConfig_;
      config.Gateway = accepted.Gateway;
      config.MatchDNS = accepted.MatchDNS;
      config.DNSProxyEnabled = accepted.DNSProxyEnabled;
      applyConfigSnapshotToUI(config);
    });
  };
}

const std::vector<std::string>& GUIConfigForm::actionNames() {
  static const std::vector<std::string> names = {
      "saveOptionsFromGUIAsync", "appendTrackedExe",   "removeSelectedTrackedExeHint",
      "clearTrackedApps",        "markDNSConfigDirty", "applyDNSConfigFromGUI",
  };
  return names;
}

// The handlers hold a bare this and must not be called once the form is gone. The keys repeat
// actionNames(), so a new action has to be added to both.
std::map<std::string, std::function<void()>> GUIConfigForm::actions() {
  return {
      {"saveOptionsFromGUIAsync", [this] { (void)saveOptionsFromGUIAsync(); }},
      {"appendTrackedExe", [this] { appendTrackedExe(); }},
      {"removeSelectedTrackedExeHint", [this] { removeSelectedTrackedExeHint(); }},
      {"clearTrackedApps", [this] { clearTrackedApps(); }},
      {"markDNSConfigDirty", [this] { markDNSConfigDirty(); }},
      {"applyDNSConfigFromGUI", [this] { applyDNSConfigFromGUI(); }},
  };
}

}  // namespace vk
