/*
 * Turns the domain rules state, or an unsaved draft of the personal rules, into two one-line
 * summaries: a detailed one with sync notes and a short one with just the counts.
 */
#include "guiviews/domain_rules_summary.h"

#include "base/format.h"
#include "base/text.h"
#include "domainrules/domain_rules.h"
#include "domainrules/rules_analysis.h"
#include "guiviews/dns_live_format.h"

namespace vk {

DomainRulesSummary domainRulesSummary(const DomainRulesState& state,
                                      const std::optional<std::vector<std::string>>& draft) {
  // A draft is normalized before counting, while stored rules are taken as they are; all the
  // figures below use this one list.
  const std::vector<std::string> personal = draft ? normalizeDomainRuleList(*draft) : state.PersonalRules;
  const DomainRulesAnalysis analysis = analyzeDomainRules(state.CommonRules, personal);
  const std::size_t effective = effectiveDomainRules(state.CommonRules, personal).size();
  const std::size_t common = state.CommonRules.size();
  std::string advanced = sformat("Личных: %d · общих: %d · итоговых: %d · общий список: %s", personal.size(), common,
                                 effective, std::string(trimSpace(state.CommonVersion)));
  // Each of these notes is appended only when it applies, so an untroubled state ends with the
  // list version.
  if (!state.LastSyncAt.empty()) advanced += " · синхронизация " + formatRFC3339Time(state.LastSyncAt);
  if (!state.LastSyncError.empty()) advanced += " · используется локальная копия";
  if (state.PersonalSyncPending) advanced += " · личные изменения ожидают отправки";
  if (!analysis.Issues.empty()) advanced += sformat(" · пересечений: %d", analysis.Issues.size());
  return {std::move(advanced),
          sformat("Ваших правил: %d · общих: %d · применяется: %d", personal.size(), common, effective)};
}

}  // namespace vk
