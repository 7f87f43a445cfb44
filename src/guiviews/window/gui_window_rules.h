// The window's domain rules as the window's flows build them: the rules state (the process's,
// or one of the window's own in memory), the rules server's client over it, the editors'
// flows over the GUI's configuration form, and their hooks in the DNS proxy's start.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "guiviews/dns/dns_proxy_ports.h"
#include "guiviews/rules/domain_rules_gui.h"
#include "guiviews/window/gui_shell_steps.h"

namespace vk {

struct WindowDomainRules {
  std::shared_ptr<DomainRulesGUI> gui;
  // Whether the window works on the process's rules state, which the start synchronises.
  bool processState = false;
};

// store: the process's rules state, or null.
WindowDomainRules buildWindowDomainRules(GUIShellState& shell, const UISlots& slots, UIPrompts& prompts,
                                         DomainRulesStore* store, const VeskConfig& config,
                                         WindowConfigPort& configPort, ServiceStatusPort& status,
                                         const std::string& serviceBaseURL);

// The rule files through the backend's file calls and the DNS caches through the service, else
// this process elevated.
class WindowDomainRulesMachine final : public DomainRulesMachinePort {
 public:
  Result<std::string> readRuleFile(const std::string& path, std::uint64_t maxBytes) override;
  Status writeRuleFile(const std::string& path, std::string_view bytes) override;
  Status flushDNSCache(bool applied, std::function<void(const std::string&)> showStatus) override;
};

// The proxy start's re-synchronisation, apply and rule-line updates, through the rules' flows.
class WindowDomainRulesResync final : public DomainRulesResyncPort {
 public:
  explicit WindowDomainRulesResync(std::shared_ptr<DomainRulesGUI> rules) : rules_(std::move(rules)) {}
  RulesOperationResult refreshDomainRulesOnline() override;
  DomainRulesApplyOutcome applyCurrentDomainRulesState() override;
  void refreshDomainRuleEditorsFromState() override;
  void setDomainRulesResyncStatus(const std::string& text) override;

 private:
  std::shared_ptr<DomainRulesGUI> rules_;
};

}  // namespace vk
