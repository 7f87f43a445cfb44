// The one road from the rules state to the GUI's configuration and the running service.
#include "domainrules/rule_layers.h"
#include "guiviews/rules/domain_rules_gui.h"

namespace vk {

DomainRulesApplyResult DomainRulesGUI::applyCurrentDomainRulesState(bool flush) {
  // Layered configurations reach the service one at a time, in the order they were asked for.
  std::lock_guard applying(domainRulesApplyMu_);
  const DomainRulesState state = d_.store->domainRulesStateSnapshot();
  VeskConfig config;
  const auto build = [&] {
    config = configWithDomainRuleLayers(d_.config->guiConfig(), {state.CommonRules, state.PersonalRules});
    d_.config->applyConfigSnapshotToUI(config);
  };
  if (d_.dispatch != nullptr) {
    d_.dispatch->runOnUISync(build);
  } else {
    build();
  }

  DomainRulesApplyResult result;
  if (d_.http) {
    auto [applied, reply] = syncConfigToServiceDetailed(*d_.http, config, d_.baseURL);
    result.applied = applied;
    result.reply = std::move(reply);
  } else {
    result.reply.Message = "служба недоступна";
  }
  // The service stores what it applies; only a configuration it did not take is written here,
  // and one it read and refused nowhere.
  if (!result.applied && !result.reply.Refused) {
    if (Status saved = d_.config->saveConfig(config); !saved) {
      result.saveError = saved.error();
    }
  }
  if (flush) {
    Status flushed = d_.machine->flushDNSCache(result.applied, [self = shared_from_this()](const std::string& text) {
      self->setDomainRulesOperationStatus(text);
    });
    if (!flushed) result.flushError = flushed.error();
  }
  return result;
}

}  // namespace vk
