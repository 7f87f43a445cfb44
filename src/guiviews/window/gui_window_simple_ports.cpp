/*
 * Implements the simple mode's, the diagnostics' and the guided start's ports by forwarding to the
 * core and the DNS flows. The diagnostics context derives both companions from one service answer,
 * the simple-mode port hands its shared proxy deps to the start and restore flows, and the
 * bootstrap port supplies its clock, runner and program to the core's calls.
 */
#include "guiviews/window/gui_window_simple_ports.h"

#include <chrono>

#include "core/first_start_request.h"
#include "core/gui_settings.h"
#include "core/service_api_client.h"
#include "core/service_file_status.h"
#include "core/service_info.h"
#include "guiviews/dns/dns_backup_recovery_client.h"
#include "guiviews/dns/dns_backup_recovery_dialog.h"
#include "guiviews/dns/dns_proxy_flows.h"
#include "guiviews/dns/dns_proxy_flows_ipv6.h"
#include "guiviews/framework/gui_shell_state.h"
#include "guiviews/simple_mode/guided_start.h"

namespace vk {

WindowDiagnosticsContext::WindowDiagnosticsContext(std::function<DomainRulesState()> rulesState)
    : http_(platform::makeHTTPClient()), runner_(platform::makeProcessRunner()), rulesState_(std::move(rulesState)) {}

DiagnosticsCompanions WindowDiagnosticsContext::companions() {
  // There is no early return when the API does not answer: apiOK goes into both queries as it is,
  // so a report still gets both companions.
  const auto [apiOK, status] = queryServiceAPIStatus(*http_, serviceAPIBaseURL());
  return DiagnosticsCompanions{queryServiceInfoWithAPI(apiOK, status, *runner_),
                               currentServiceFileStatusWithAPI(apiOK, status.Build)};
}

DomainRulesState WindowDiagnosticsContext::domainRulesState() {
  // Calling an empty std::function would throw, so a missing source gives a default state instead.
  return rulesState_ ? rulesState_() : DomainRulesState{};
}

GUISettings WindowSimpleMode::settings() { return loadGUISettings(); }

Status WindowSimpleMode::recoverDNSBackup() {
  return recoverDNSBackupFromGUI(shell_.dispatch, *http_, dnsBackupRecoveryDialogOf(prompts_), serviceAPIBaseURL());
}

Status WindowSimpleMode::startDNSProxyWithIPv6Consent() { return startDNSProxyForRepair(*proxy_); }

std::string WindowSimpleMode::restoreDNS() { return restoreDNSThroughService(*proxy_); }

void WindowSimpleMode::simpleStartFromGUI() {
  // The member is a reference to the window's own pointer, read at the moment of the call: a
  // guided start created after this port is still found, and before that the call does nothing.
  if (guided_) guided_->simpleStartFromGUI();
}

WindowsServiceInfo WindowServiceBootstrap::queryServiceInfoWithAPI(bool apiOK, const ServiceAPIStatus& status) {
  // The vk:: is needed because this method's name hides the free function inside the class.
  return vk::queryServiceInfoWithAPI(apiOK, status, *runner_);
}

ServiceFileStatus WindowServiceBootstrap::currentServiceFileStatusWithAPI(bool apiOK, std::string_view apiBuild) {
  return serviceFileStatus_ ? serviceFileStatus_(apiOK, apiBuild)
                            : vk::currentServiceFileStatusWithAPI(apiOK, apiBuild);
}

Status WindowServiceBootstrap::writeFirstStartRequest(const VeskConfig& config) {
  return vk::writeFirstStartRequest(config, clock_);
}

// The elevation prompt and the bootstrap take as long as they take.
Status WindowServiceBootstrap::runElevatedSelfAndWait(const std::vector<std::string>& args) {
  // Both calls pass the same zero duration, so a change to the waiting belongs in both.
  if (self_) return runElevatedSelfAndWaitTimeout(std::chrono::milliseconds::zero(), args, *self_);
  return runElevatedSelfAndWaitTimeout(std::chrono::milliseconds::zero(), args);
}

void WindowServiceBootstrap::markStartupValidationComplete() { vk::markStartupValidationComplete(clock_); }

}  // namespace vk
