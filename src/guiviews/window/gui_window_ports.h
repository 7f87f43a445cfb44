// The window's side of the ports its flows reach it through: the status panel over the status
// refresher, the configuration over the settings form, the DNS live log over its view, and the
// gateway check by ping from this computer.
#pragma once

#include <memory>

#include "guiviews/apps_options/gui_config_form.h"
#include "guiviews/dns/dns_live_view.h"
#include "guiviews/dns/dns_proxy_ports.h"
#include "guiviews/status/gui_status_refresh.h"
#include "platform/process.h"

namespace vk {

class WindowServiceStatus final : public ServiceStatusPort {
 public:
  explicit WindowServiceStatus(GUIStatusRefresher& refresher) : refresher_(refresher) {}
  void requestStatusRefresh(bool probe) override { refresher_.requestStatusRefreshWithProbe(probe); }
  void showActionProxyStatus(const ServiceDNSProxyStatus& status) override { refresher_.showActionProxyStatus(status); }

 private:
  GUIStatusRefresher& refresher_;
};

// The settings form's configuration, stored as the core stores it.
class WindowConfig final : public WindowConfigPort {
 public:
  explicit WindowConfig(GUIConfigForm& form) : form_(form) {}
  VeskConfig& guiConfig() override { return form_.guiConfig(); }
  void applyConfigSnapshotToUI(const VeskConfig& config) override { form_.applyConfigSnapshotToUI(config); }
  VeskConfig dnsConfigFromUI() override { return form_.dnsConfigFromUI(); }
  Status checkDNSForm() override { return form_.checkDNSForm(); }
  Status saveConfig(const VeskConfig& config) override;

 private:
  GUIConfigForm& form_;
};

class WindowDNSLiveLog final : public DNSLiveLogPort {
 public:
  explicit WindowDNSLiveLog(DNSLiveView& view) : view_(view) {}
  bool dnsLiveLogEnabled() override { return view_.dnsLiveLogEnabled(); }
  void refreshDNSLiveEvents() override;

 private:
  DNSLiveView& view_;
};

// Pings through the backend's process runner.
class PingGatewayCheck final : public GatewayCheckPort {
 public:
  PingGatewayCheck() : runner_(platform::makeProcessRunner()) {}
  bool checkGatewayQuiet(const std::string& gateway) override;

 private:
  std::unique_ptr<platform::ProcessRunner> runner_;
};

}  // namespace vk
