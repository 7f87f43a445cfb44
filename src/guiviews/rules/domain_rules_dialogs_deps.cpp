#include "guiviews/rules/domain_rules_dialogs_deps.h"

namespace vk {

void bindDomainRulesClient(DomainRulesDialogDeps& deps, DomainRulesClient& client) {
  DomainRulesClient* c = &client;
  deps.refreshDomainRulesOnline = [c] { return c->refreshDomainRulesOnline(); };
  deps.loginCommonRulesAdmin = [c](const std::string& password) { return c->loginCommonRulesAdmin(password); };
  deps.saveCommonDomainRulesOnline = [c](const std::vector<std::string>& rules) {
    return c->saveCommonDomainRulesOnline(rules);
  };
  deps.loadCommonDomainRulesHistoryOnline = [c](int limit) { return c->loadCommonDomainRulesHistoryOnline(limit); };
  deps.loadCommonDomainRuleVersionOnline = [c](const std::string& version) {
    return c->loadCommonDomainRuleVersionOnline(version);
  };
  deps.rollbackCommonDomainRulesOnline = [c](const std::string& version, const std::vector<std::string>& items) {
    return c->rollbackCommonDomainRulesOnline(version, items);
  };
  deps.currentDomainAdminToken = [c] { return c->currentDomainAdminToken(); };
}

}  // namespace vk
