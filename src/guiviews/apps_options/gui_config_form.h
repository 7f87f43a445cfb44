// The GUI's one configuration and the forms that edit it: the options of the applications page
// with its list of tracked executables, and the DNS settings form. The configuration and the
// list live on the GUI thread; background work gets copies when it is queued. Every change of
// the list is saved at once; other edits reach the configuration when a save or an apply reads
// the form.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "guiviews/apps_options/gui_config_form_deps.h"
#include "guiviews/status/status_gateway.h"

namespace vk {

inline constexpr const char* kTrackedExeDialogTitle = "Выберите EXE приложения для отслеживания";
inline constexpr const char* kTrackedExeDialogFilter = "Executable files (*.exe)|*.exe|All files (*.*)|*.*";

class GUIConfigForm {
 public:
  // initial: the configuration the window was built with; it becomes the GUI's configuration.
  GUIConfigForm(GUIConfigFormDeps deps, const VeskConfig& initial);
  GUIConfigForm(const GUIConfigForm&) = delete;
  GUIConfigForm& operator=(const GUIConfigForm&) = delete;

  // GUI thread. The GUI's configuration as the last save, apply or action left it.
  VeskConfig& guiConfig() { return guiConfig_; }
  const std::vector<std::string>& trackedAppsList() const { return trackedAppsList_; }

  // GUI thread. The GUI's configuration with every field of the options and DNS forms that has
  // a control, and the tracked list, normalised.
  VeskConfig configSnapshotFromUI() const;
  // GUI thread. The same without the DNS form: its fields as last applied.
  VeskConfig optionsConfigFromUI() const;
  // GUI thread. The normalised configuration becomes the GUI's, its gateway the status passes'
  // and its tracked list the shown one; the edits and check boxes keep what they hold.
  void applyConfigSnapshotToUI(const VeskConfig& config);
  // Any thread: the gateway the status passes probe.
  std::string currentStatusGateway() const { return gateway_->currentStatusGateway(); }
  // Any thread; blocks on the network. True only when the service confirmed the configuration.
  bool saveConfigSnapshot(const VeskConfig& config) const;

  // GUI thread, the applications page's buttons. The options form becomes the GUI's
  // configuration at once and a task stores it; the result is whether the task was queued.
  bool saveOptionsFromGUIAsync();
  // True when a program was chosen (and so listed and saved).
  bool appendTrackedExe();
  void removeSelectedTrackedExeHint();
  void clearTrackedApps();
  // GUI thread: the tracked list normalised and shown in its list box, its first row selected
  // when none is; a list shown unchanged keeps its selected row.
  void refreshTrackedAppsListModel();
  // GUI thread: the entry of the list box's selected row, trimmed; empty when no row within the
  // list is selected.
  std::string selectedTrackedApp() const;
  // What the form reaches, for tasks that store a configuration after the form is gone.
  std::shared_ptr<const GUIConfigFormDeps> sharedDeps() const { return deps_; }

  // GUI thread, the DNS settings form: an edit marks the form as not applied; the form read
  // over the GUI's configuration (the rule lists, tracked list and other switches as they were
  // last applied); its apply button.
  void markDNSConfigDirty();
  VeskConfig dnsConfigFromUI() const;
  // The form's gateway and match DNS server as typed: whether the configuration can hold them.
  Status checkDNSForm() const;
  void applyDNSConfigFromGUI();

  // The window's actions these handlers serve, by the names the description gives them.
  std::map<std::string, std::function<void()>> actions();
  static const std::vector<std::string>& actionNames();

 private:
  void say(const std::string& line) const;
  // The DNS form's three fields over the configuration.
  void overlayDNSForm(VeskConfig& config) const;
  // Any thread: the DNS fields the service refused give way to those it had accepted, on the
  // GUI thread, unless a later apply has replaced them.
  std::function<void()> takeBackRefusedDNSSettings(const VeskConfig& accepted, const VeskConfig& refused);

  // Shared with the tasks, which may outlive the form.
  std::shared_ptr<const GUIConfigFormDeps> deps_;
  StatusGateway ownGateway_;
  StatusGateway* gateway_;
  VeskConfig guiConfig_;
  std::vector<std::string> trackedAppsList_;
  // Expires with the form, so that a task's late answer touches nothing.
  std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
};

}  // namespace vk
