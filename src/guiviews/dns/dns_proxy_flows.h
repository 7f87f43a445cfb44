// The DNS-proxy page's "Запустить", "Остановить" and "Восстановить". Each handler runs on the
// GUI thread, writes its first text and queues one task under "service-lifecycle", which it
// shares with the guided start and stop and the simple check, so these never overlap. The
// start checks the gateway and its driver from this computer, hands the form's configuration
// to the service, settles a pending DNS backup decision and follows the staged start; the stop
// and the restore are single requests.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "guiviews/dns/dns_proxy_flows_deps.h"

namespace vk {

inline constexpr const char* kDNSProxyStartTaskLabel = "Запуск DNS-Прокси через службу";
inline constexpr const char* kDNSProxyStopTaskLabel = "Остановка DNS-Прокси через службу";
inline constexpr const char* kDNSRestoreTaskLabel = "Восстановление DNS через службу";
inline constexpr std::chrono::seconds kServicePostTimeout{20};

// The driver warning and its error box as message boxes of the prompts, on the GUI thread.
class PromptRiskyDriverDialogs final : public RiskyDriverDialogs {
 public:
  PromptRiskyDriverDialogs(GUIDispatch& dispatch, UIPrompts& prompts) : dispatch_(dispatch), prompts_(prompts) {}
  bool askYesNo(const std::string& title, const std::string& text) override;
  void showError(const std::string& title, const std::string& text) override;

 private:
  GUIDispatch& dispatch_;
  UIPrompts& prompts_;
};

// Background: POST to the path with an empty body, the reply logged under the label, then a
// probing status refresh. The reply, or the transport's error.
Result<platform::HTTPResponse> callServicePost(const DNSProxyFlowDeps& d, const std::string& path,
                                               const std::string& label);

// The restore's line in the page: restored with the system DNS it left, or not, with the
// service's words.
std::string dnsRestoreOutcomeText(const Result<platform::HTTPResponse>& posted);
// Background: POST /dns/restore, its outcome's line shown in the page and answered.
std::string restoreDNSThroughService(const DNSProxyFlowDeps& d);

// Finds a stored consent to the risky driver that still matches, or asks through the flows'
// dialogs (the prompts' message boxes when none are given); on agreement the consent is
// written into the configuration. False: refused, or there is no way to ask. Background.
bool askRiskyDriverConsent(const DNSProxyFlowDeps& d, VeskConfig* config, const VPNDriverRiskStatus& risk);

// The configuration sent to the service (its outcome ignored) and stored; then, on the GUI
// thread, made the GUI's, with the three switches' boxes ticked as it has them. Background.
void putConfigInForce(const std::shared_ptr<const DNSProxyFlowDeps>& shared, const VeskConfig& config);

class DNSProxyFlows {
 public:
  explicit DNSProxyFlows(DNSProxyFlowDeps deps);

  // GUI thread; each returns runTaskKey's answer.
  bool startDNSProxyFromGUI();
  bool stopDNSProxyFromGUI();
  bool restoreDNSFromGUI();

  const DNSProxyFlowDeps& deps() const { return *deps_; }
  // For the flows that start the proxy as one of their steps.
  const std::shared_ptr<const DNSProxyFlowDeps>& sharedDeps() const { return deps_; }

 private:
  // Shared with the tasks, which may outlive a call.
  std::shared_ptr<const DNSProxyFlowDeps> deps_;
};

}  // namespace vk
