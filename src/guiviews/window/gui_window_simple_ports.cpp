#include "guiviews/window/gui_window_simple_ports.h"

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
  const auto [apiOK, status] = queryServiceAPIStatus(*http_, serviceAPIBaseURL());
  return DiagnosticsCompanions{queryServiceInfoWithAPI(apiOK, status, *runner_),
                               currentServiceFileStatusWithAPI(apiOK, status.Build)};
}

DomainRulesState WindowDiagnosticsContext::domainRulesState() {
  return rulesState_ ? rulesState_() : DomainRulesState{};
}

GUISettings WindowSimpleMode::settings() { return loadGUISettings(); }

Status WindowSimpleMode::recoverDNSBackup() {
  return recoverDNSBackupFromGUI(shell_.dispatch, *http_, dnsBackupRecoveryDialogOf(prompts_), serviceAPIBaseURL());
}

Status WindowSimpleMode::startDNSProxyWithIPv6Consent() { return startDNSProxyForRepair(*proxy_); }

std::string WindowSimpleMode::restoreDNS() { return restoreDNSThroughService(*proxy_); }

void WindowSimpleMode::simpleStartFromGUI() {
  if (guided_) guided_->simpleStartFromGUI();
}

}  // namespace vk
