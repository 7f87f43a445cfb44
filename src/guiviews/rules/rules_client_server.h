// The rules server as the rule dialogs reach it, through the process's rules client.
#pragma once

#include <memory>
#include <utility>

#include "guiviews/rules/domain_rules_dialog_ports.h"

namespace vk {

// client: null where no rules server is set up, and then every operation fails with a clear
// error.
class RulesClientServer final : public CommonRulesServerPort {
 public:
  explicit RulesClientServer(std::shared_ptr<DomainRulesClient> client) : client_(std::move(client)) {}
  RulesOperationResult refreshDomainRulesOnline() override;
  RulesOperationResult loginCommonRulesAdmin(const std::string& password) override;
  RulesOperationResult saveCommonDomainRulesOnline(const std::vector<std::string>& rules) override;
  CommonHistoryResult loadCommonDomainRulesHistoryOnline(int limit) override;
  CommonVersionResult loadCommonDomainRuleVersionOnline(const std::string& version) override;
  RulesOperationResult rollbackCommonDomainRulesOnline(const std::string& version,
                                                       const std::vector<std::string>& versionItems) override;
  std::string currentDomainAdminToken() override;

 private:
  std::shared_ptr<DomainRulesClient> client_;
};

}  // namespace vk
