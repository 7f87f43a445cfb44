/*
 * Implements the window's ports as thin adapters: each call is passed on to a free function or a
 * view, with the HTTP client, address, runner or install environment the port holds. Flows thus
 * depend on the port and not on where these come from. The action view differs in that it takes
 * its text and questions to the UI through the shell's dispatcher.
 */
#include "guiviews/window/gui_window_ports.h"

#include "core/command_line.h"
#include "dnsproxy/gateway_safety.h"
#include "dnsproxy/kept_proxy_stop.h"
#include "guiviews/framework/ui_setters.h"
#include "guiviews/status/gui_status_clients.h"
#include "guiviews/status/privileged_actions.h"
#include "platform/session.h"

namespace vk {

void WindowDNSLiveLog::refreshDNSLiveEvents() { view_.refreshDNSLiveEventsMode(DNSLiveFetchMode::everything); }

bool PingGatewayCheck::checkGatewayQuiet(const std::string& gateway) {
  return vk::checkGatewayQuiet(*runner_, gateway);
}

// The bootstrap request is read from the arguments once, here, while installEnv_ is called anew
// for each operation.
LiveServiceOperations::LiveServiceOperations(const std::vector<std::string>& args,
                                             std::function<ServiceInstallEnv()> installEnv)
    : installEnv_(std::move(installEnv)), bootstrapRequest_(argValueIn(args, "--bootstrap-request")) {}

bool LiveServiceOperations::installServiceDirect() { return vk::installServiceDirect(installEnv_()); }
bool LiveServiceOperations::uninstallServiceDirect() { return vk::uninstallServiceDirect(installEnv_()); }
bool LiveServiceOperations::startServiceDirect() { return vk::startServiceDirect(installEnv_()); }
bool LiveServiceOperations::stopServiceDirectWithin(std::chrono::milliseconds limit) {
  return vk::stopServiceDirectWithin(installEnv_(), limit);
}
bool LiveServiceOperations::updateServiceFileDirect() { return vk::updateServiceFileDirect(installEnv_()); }
bool LiveServiceOperations::bootstrapServiceDirect() {
  return vk::bootstrapServiceDirect(installEnv_(), bootstrapRequest_);
}

bool WindowElevation::isProcessElevated() { return platform::isProcessElevated(); }

bool WindowElevation::shellExecuteRunAsSelf(const std::vector<std::string>& args) {
  // Without a self_ of its own the port falls back to the overload that takes only the arguments.
  return self_ ? vk::shellExecuteRunAsSelf(args, *self_) : vk::shellExecuteRunAsSelf(args);
}

std::string WindowKeptProxy::keptProxyNote() { return queryKeptProxyNote(http_, kDNSProxyStatusTimeout, baseURL_); }

// The vk:: prefix is needed: inside the class the bare name means this method, which would call
// itself without end.
WindowsDNSOnProxy WindowKeptProxy::windowsDNSOnProxy() { return vk::windowsDNSOnProxy(); }

void WindowServiceActionView::showActionResult(const std::string& text) {
  setLabelText(shell_.dispatch, slots_.slot(kServiceActionStatusSlot), text);
}

void WindowServiceActionView::showActionFailure(const std::string& title, const std::string& text) {
  // Title and text are copied, so the closure does not depend on the caller's strings; the prompts
  // are held by reference and must still exist when it runs.
  shell_.dispatch.askOnUI([&prompts = prompts_, title, text] { prompts.messageBox(title, text, MessageIcon::error); });
}

bool WindowServiceActionView::confirm(const std::string& title, const std::string& text) {
  bool yes = false;
  // The closure writes to a local by reference, which needs the synchronous ask. The answer starts
  // as false, so a question that is not put counts as a refusal.
  shell_.dispatch.askOnUISync([&] { yes = prompts_.askYesNoDefaultNo(title, text, MessageIcon::warning); });
  return yes;
}

GUISettings WindowStartupQueries::loadGUISettings() { return vk::loadGUISettings(); }

std::pair<bool, ServiceAPIStatus> WindowStartupQueries::queryServiceAPIStatus() {
  return vk::queryServiceAPIStatus(http_, baseURL_);
}

WindowsServiceInfo WindowStartupQueries::queryServiceInfoWithAPI(bool apiOK, const ServiceAPIStatus& status) {
  // Works from the API result the caller already has and gets no HTTP client, only the runner.
  return vk::queryServiceInfoWithAPI(apiOK, status, runner_);
}

std::pair<bool, ServiceAPIStatus> WindowStartupQueries::waitForServiceAPI(std::chrono::milliseconds maxWait) {
  return vk::waitForServiceAPI(maxWait, http_, baseURL_);
}

ServiceFileStatus WindowStartupQueries::currentServiceFileStatusWithAPI(bool apiOK, std::string_view apiBuild) {
  // An empty function means no executable was named for the window, so the general comparison is
  // used.
  return serviceFileStatus_ ? serviceFileStatus_(apiOK, apiBuild)
                            : vk::currentServiceFileStatusWithAPI(apiOK, apiBuild);
}

std::pair<bool, ServiceRecoveryStatus> WindowStartupQueries::queryServiceRecoveryStatus() {
  return vk::queryServiceRecoveryStatus(http_, baseURL_);
}

std::pair<bool, ServiceDNSProxyStatus> WindowStartupQueries::queryDNSProxyStatusFast() {
  return vk::queryDNSProxyStatusFast(http_, baseURL_);
}

}  // namespace vk
