// The rules-summary lines: the advanced page's long form and the simple panels' short form,
// counted over a copy of the rules state and, while the user edits, over the editor's draft.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "domainrules/rules_analysis.h"
#include "domainrules/rules_state.h"

namespace vk {

struct DomainRulesSummary {
  std::string advanced;
  std::string simple;
};

// prepared: the state's common list made ready for many drafts (the state's own list is not
// read); draft: the editor's lines as typed (invalid, comment and repeated lines are not
// counted); absent: the stored personal list. Pure.
DomainRulesSummary domainRulesSummary(const DomainRulesState& state, const PreparedCommonRules& prepared,
                                      const std::optional<std::vector<std::string>>& draft);

}  // namespace vk
