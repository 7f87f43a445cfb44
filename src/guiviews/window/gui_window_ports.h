// The window's side of the ports its flows reach it through: the status panel over the status
// refresher, the configuration over the settings form (apps_options/window_config.h), the DNS
// live log over its view, the gateway check by ping from this computer, for the privileged
// service actions the operations on the installation, the elevation, the kept proxy and the
// action's outcome, and the queries of the start-up check and its hand-over of the service
// file's offer.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/elevated_self.h"
#include "core/service_install.h"
#include "guiviews/apps_options/window_config.h"
#include "guiviews/dns/dns_live_view.h"
#include "guiviews/dns/dns_proxy_ports.h"
#include "guiviews/status/gui_status_refresh.h"
#include "guiviews/status/privileged_ports.h"
#include "guiviews/status/service_file_offer.h"
#include "guiviews/validation/validation_flow_port.h"
#include "guiviews/validation/validation_prompts.h"
#include "platform/http_client.h"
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

// The operations over the service installation the environment names (the guided first start
// reads its request path from "--bootstrap-request" among args).
class LiveServiceOperations final : public ServiceOperationsPort {
 public:
  LiveServiceOperations(const std::vector<std::string>& args, std::function<ServiceInstallEnv()> installEnv);
  bool installServiceDirect() override;
  bool uninstallServiceDirect() override;
  bool startServiceDirect() override;
  bool stopServiceDirectWithin(std::chrono::milliseconds limit) override;
  bool updateServiceFileDirect() override;
  bool bootstrapServiceDirect() override;

 private:
  std::function<ServiceInstallEnv()> installEnv_;
  std::string bootstrapRequest_;
};

// This process's rights, the shell's "runas" of the program the window stands for (null: this
// executable), and the update offer of the window's self-update, while it exists.
class WindowElevation final : public ElevationPort {
 public:
  WindowElevation(const std::optional<ElevatedSelfSystem>& self, std::function<std::string()> offeredUpdateBuild)
      : self_(self), offeredUpdateBuild_(std::move(offeredUpdateBuild)) {}
  bool isProcessElevated() override;
  bool shellExecuteRunAsSelf(const std::vector<std::string>& args) override;
  std::string offeredUpdateBuild() override { return offeredUpdateBuild_(); }

 private:
  std::optional<ElevatedSelfSystem> self_;
  std::function<std::string()> offeredUpdateBuild_;
};

// The service's word on its kept proxy through the status passes' client, and the Windows DNS.
class WindowKeptProxy final : public KeptProxyPort {
 public:
  WindowKeptProxy(platform::HTTPClient& http, std::string baseURL) : http_(http), baseURL_(std::move(baseURL)) {}
  std::string keptProxyNote() override;
  WindowsDNSOnProxy windowsDNSOnProxy() override;

 private:
  platform::HTTPClient& http_;
  std::string baseURL_;
};

// The service page's status line among the slots, its boxes and questions through the prompts,
// and the simple panel's status line through the function given.
class WindowServiceActionView final : public ServiceActionViewPort {
 public:
  WindowServiceActionView(GUIShellState& shell, const UISlots& uiSlots, UIPrompts& prompts,
                          std::function<void(const std::string&)> showWhereTheUserLooks)
      : shell_(shell), slots_(uiSlots), prompts_(prompts), showWhereTheUserLooks_(std::move(showWhereTheUserLooks)) {}
  void showActionResult(const std::string& text) override;
  void showActionFailure(const std::string& title, const std::string& text) override;
  bool confirm(const std::string& title, const std::string& text) override;
  void showWhereTheUserLooks(const std::string& text) override { showWhereTheUserLooks_(text); }

 private:
  GUIShellState& shell_;
  const UISlots& slots_;
  UIPrompts& prompts_;
  std::function<void(const std::string&)> showWhereTheUserLooks_;
};

// The GUI settings file, the service API over the status passes' client, sc.exe over their
// runner, and the service's file compared with the program the window stands for (empty: this
// executable).
class WindowStartupQueries final : public StartupValidationQueries {
 public:
  WindowStartupQueries(platform::HTTPClient& http, platform::ProcessRunner& runner, std::string baseURL,
                       std::function<ServiceFileStatus(bool apiOK, std::string_view apiBuild)> serviceFileStatus)
      : http_(http), runner_(runner), baseURL_(std::move(baseURL)), serviceFileStatus_(std::move(serviceFileStatus)) {}
  GUISettings loadGUISettings() override;
  std::pair<bool, ServiceAPIStatus> queryServiceAPIStatus() override;
  WindowsServiceInfo queryServiceInfoWithAPI(bool apiOK, const ServiceAPIStatus& status) override;
  std::pair<bool, ServiceAPIStatus> waitForServiceAPI(std::chrono::milliseconds maxWait) override;
  ServiceFileStatus currentServiceFileStatusWithAPI(bool apiOK, std::string_view apiBuild) override;
  std::pair<bool, ServiceRecoveryStatus> queryServiceRecoveryStatus() override;
  std::pair<bool, ServiceDNSProxyStatus> queryDNSProxyStatusFast() override;

 private:
  platform::HTTPClient& http_;
  platform::ProcessRunner& runner_;
  std::string baseURL_;
  std::function<ServiceFileStatus(bool apiOK, std::string_view apiBuild)> serviceFileStatus_;
};

// The service file's offer, which the start-up check takes over. The rules' online start comes
// with the rules editors, so there is none yet.
class WindowValidationSide final : public ValidationWindowPort {
 public:
  explicit WindowValidationSide(ServiceFileOffer& offer) : offer_(offer) {}
  void initializeGUIPersonalOnline() override {}
  void markServiceFileUpdateOffered() override { offer_.serviceFileUpdateOffered.store(true); }

 private:
  ServiceFileOffer& offer_;
};

}  // namespace vk
