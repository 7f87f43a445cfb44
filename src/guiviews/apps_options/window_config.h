// The window's configuration port over its settings form: the one the window's flows hold, and
// the page tests' too.
#pragma once

#include <memory>
#include <string>

#include "guiviews/apps_options/gui_config_form.h"
#include "guiviews/dns/dns_proxy_ports.h"

namespace vk {

// The settings form's configuration, stored as the core stores it; a snapshot goes through the
// form's own store, which a task may still use after the window is gone.
class WindowConfig final : public WindowConfigPort {
 public:
  explicit WindowConfig(GUIConfigForm& form) : form_(form), store_(form.sharedDeps()) {}
  VeskConfig& guiConfig() override { return form_.guiConfig(); }
  void applyConfigSnapshotToUI(const VeskConfig& config) override { form_.applyConfigSnapshotToUI(config); }
  VeskConfig dnsConfigFromUI() override { return form_.dnsConfigFromUI(); }
  Status checkDNSForm() override { return form_.checkDNSForm(); }
  Status saveConfig(const VeskConfig& config) override;
  VeskConfig configSnapshotFromUI() override { return form_.configSnapshotFromUI(); }
  bool saveConfigSnapshot(const VeskConfig& config) override;
  bool appendTrackedExe() override { return form_.appendTrackedExe(); }
  std::string selectedTrackedApp() override { return form_.selectedTrackedApp(); }

 private:
  GUIConfigForm& form_;
  std::shared_ptr<const GUIConfigFormDeps> store_;
};

}  // namespace vk
