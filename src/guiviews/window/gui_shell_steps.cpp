/*
 * Decides what the root of the GUI does, working on plain flags, slots looked up by name and the
 * tray port. A close goes through handleCloseBox, which asks mainWindowCloseAction and runs at
 * most one of the two callbacks it was given. The flags for exiting, close-to-tray and the first
 * balloon belong to the caller and are atomic. A slot that the window lacks is skipped, so the
 * steps also work on a window without these parts.
 */
#include "guiviews/window/gui_shell_steps.h"

#include "core/app_log.h"
#include "core/app_paths.h"
#include "core/build_info.h"
#include "core/command_line.h"
#include "core/config_files.h"
#include "core/gui_settings.h"
#include "core/service_api_client.h"
#include "guiviews/dns/dns_live_format.h"
#include "guiviews/framework/gui_names.h"
#include "guiviews/framework/ui_setters.h"
#include "guiviews/window/gui_window_flows.h"

namespace vk {
namespace {

// The hooks keep a reference to dispatch, which therefore has to outlive them. The label is looked
// up at each update and not once here, because the hooks are made before the window exists; an
// empty tasksLabel passes a null slot.
GUITaskHooks taskHooks(GUIDispatch& dispatch, std::function<UISlot*()> tasksLabel) {
  return GUITaskHooks{
      .log = [](const std::string& line) { logf("%s", line); },
      .setTasksLabel =
          [&dispatch, tasksLabel = std::move(tasksLabel)](const std::string& text) {
            setLabelText(dispatch, tasksLabel ? tasksLabel() : nullptr, text);
          },
      // Both set by the window's flows once the window exists.
      .setButtonsBusy = nullptr,
      .requestStatusRefresh = nullptr,
      .startThread = nullptr,
  };
}

}  // namespace

GUIShellState::GUIShellState(DelayRunner& delay, std::function<UISlot*()> tasksLabel)
    : log(dispatch, delay), tasks(taskHooks(dispatch, std::move(tasksLabel))) {}

GUIShellState::~GUIShellState() = default;

// Exiting is tested first, so that the close belonging to the exit itself is not cancelled or
// turned into another hide. The setting alone is not enough to hide: without a tray there would be
// no icon to bring the window back.
CloseAction mainWindowCloseAction(bool exiting, bool closeToTray, bool hasTray) {
  if (exiting) return CloseAction::proceed;
  return closeToTray && hasTray ? CloseAction::hideToTray : CloseAction::exit;
}

bool handleCloseBox(bool exiting, bool closeToTray, bool hasTray, const std::function<void()>& hideToTray,
                    const std::function<void()>& exit) {
  switch (mainWindowCloseAction(exiting, closeToTray, hasTray)) {
    case CloseAction::proceed:
      return true;
    case CloseAction::hideToTray:
      hideToTray();
      break;
    case CloseAction::exit:
      exit();
      break;
  }
  // Reached after either callback, so the toolkit cancels its own close even when the GUI is about
  // to end.
  return false;
}

void showHiddenToTrayBalloonOnce(std::atomic<bool>& shown, TrayIconView& tray) {
  bool expected = false;
  // Only the call that changes the flag from false to true shows the balloon; the flag is already
  // set by then, so an overlapping call stays silent.
  if (shown.compare_exchange_strong(expected, true)) {
    tray.showBalloon("Vardelkin", "Программа продолжает работать. Дважды щёлкните значок, чтобы открыть окно.");
  }
}

// The pointer is null afterwards, so a second call does nothing.
void disposeTray(std::unique_ptr<TrayIconView>& tray) {
  if (!tray) return;
  tray->remove();
  tray.reset();
}

bool claimGUIExit(std::atomic<bool>& exiting) {
  bool expected = false;
  // The test and the change are one atomic step: of two exit requests at the same moment, one gets
  // true and the other false.
  return exiting.compare_exchange_strong(expected, true);
}

void showLayoutBody(const UISlots& slots, bool advanced) {
  if (UISlot* simple = slots.slot("simpleModeBody")) simple->setVisible(!advanced);
  if (UISlot* body = slots.slot("advancedSplitter")) body->setVisible(advanced);
}

void disableCloseToTray(const UISlots& slots, std::atomic<bool>& closeToTray) {
  // Cleared before the box is looked up, so a window without the box also stops hiding on close.
  // This step saves no setting, unlike takeCloseToTrayFromBox.
  closeToTray = false;
  if (UISlot* box = slots.slot("closeToTrayCheck")) {
    box->setChecked(false);
    box->setEnabled(false);
  }
}

void takeCloseToTrayFromBox(const UISlots& slots, std::atomic<bool>& closeToTray) {
  UISlot* box = slots.slot("closeToTrayCheck");
  if (box == nullptr) return;
  // Read once, so that the flag and the saved setting get the same value.
  const bool on = box->checked();
  closeToTray = on;
  if (auto saved = updateGUISettings([on](GUISettings& s) { s.MinimizeToTray = on; }); !saved) {
    logf("Не удалось сохранить настройку сворачивания в трей: %v", saved.error());
  }
}

std::string urlOrigin(const std::string& url) {
  const auto scheme = url.find("://");
  const auto path = url.find('/', scheme == std::string::npos ? 0 : scheme + 3);
  return url.substr(0, path);
}

// A port stays in the result, because only the scheme and the path are cut off.
std::string urlHost(const std::string& url) {
  const std::string origin = urlOrigin(url);
  const auto scheme = origin.find("://");
  return scheme == std::string::npos ? origin : origin.substr(scheme + 3);
}

MainWindowInputs mainWindowInputs(const GUIStartOptions& options, const std::string& updateServerHost) {
  MainWindowInputs in;
  in.title = mainWindowTitle(buildLabel);
  in.startHidden = hasArgIn(options.args, "--tray");
  in.config = normalizeConfigValues(options.config);
  // Taken from the normalized config, so this has to follow the line above.
  in.trackedApps = in.config.TrackedApps;
  in.minimizeToTray = options.settings.MinimizeToTray;
  in.commonAdminBlocked = options.commonAdminBlocked;
  in.personalRules = options.personalRules;
  in.updateServerHost = updateServerHost;
  in.dnsLiveHeader = dnsLiveTableHeader();
  return in;
}

void logGUIStartup(const std::string& mutexName, const std::string& domainRulesStatePath,
                   const std::string& rulesOrigin) {
  if (!mutexName.empty()) logf("Single-instance mutex: %s", mutexName);
  logf("Shared config: %s", serviceConfigPath());
  logf("Legacy user config fallback: %s", legacyUserConfigPath());
  if (!domainRulesStatePath.empty()) logf("Domain rules state: %s", domainRulesStatePath);
  logf("Domain rules API: %s", rulesOrigin);
  logf("Service API target: %s", serviceAPIBaseURL());
  logf(
      "Status polling: Service API every 8s; gateway result follows service watchdog; direct ping/sc checks only at "
      "startup, on demand, and after service actions");
}

}  // namespace vk
