/*
 * Turns a rules state, and the editor's draft if there is one, into the two summary lines. A
 * single analysis supplies the personal and effective counts for both, and the long line then
 * gains a suffix for each sync condition that holds.
 */
#include "guiviews/rules/domain_rules_summary.h"

#include "base/format.h"
#include "base/text.h"
#include "guiviews/dns/dns_live_format.h"
#include "guiviews/framework/server_text.h"

namespace vk {

DomainRulesSummary domainRulesSummary(const DomainRulesState& state, const PreparedCommonRules& prepared,
                                      const std::optional<std::vector<std::string>>& draft) {
  // One pass of the analysis counts the draft's distinct rules, the effective list and the
  // overlaps; the draft's own bad and repeated lines are no overlaps.
  const DomainRulesAnalysis analysis = analyzeDomainRules(prepared, draft ? *draft : state.PersonalRules);
  // With one invalid line, one repeated line and two issues of other kinds, this ends at 2.
  std::size_t overlaps = 0;
  for (const domainRuleIssue& issue : analysis.Issues) {
    if (issue.Kind != kIssueInvalidPersonal && issue.Kind != kIssueDuplicatePersonal) ++overlaps;
  }
  const std::size_t personal = analysis.PersonalCount;
  const std::size_t effective = analysis.EffectiveCount;
  // Counted from the prepared list, so the caller must pass one that was prepared from this
  // state's common rules.
  const std::size_t common = prepared.source().size();
  std::string advanced = sformat("Личных: %d · общих: %d · итоговых: %d · общий список: %s", personal, common,
                                 effective, shownServerName(trimSpace(state.CommonVersion)));
  // An empty time or error text means there is nothing to report, and the suffix is left out.
  if (!state.LastSyncAt.empty()) advanced += " · синхронизация " + formatRFC3339Time(state.LastSyncAt);
  if (!state.LastSyncError.empty()) advanced += " · используется локальная копия";
  if (state.PersonalSyncPending) advanced += " · личные изменения ожидают отправки";
  if (overlaps > 0) advanced += sformat(" · пересечений: %d", overlaps);
  return {std::move(advanced), sformat("Ваших правил: %d · общих: %d · применяется: %d", personal, common, effective)};
}

}  // namespace vk
