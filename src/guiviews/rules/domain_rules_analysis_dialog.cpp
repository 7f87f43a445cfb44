/*
 * Compares the stored common rules with the personal draft and shows the counts and a report in
 * one modal dialog. The analysis is computed in full before the dialog opens; the description only
 * lays out the finished result and needs no window or server.
 */
#include "guiviews/rules/domain_rules_analysis_dialog.h"

#include "base/format.h"

namespace vk {

UINode domainRulesAnalysisDialogDescription(const DomainRulesAnalysis& a) {
  UINode dialog =
      uiDialog(kDomainRulesAnalysisTitle, {.width = 760, .height = 560, .minWidth = 680, .minHeight = 460}, 8);
  dialog.children = {
      uiLabel(sformat("Проверено: общих %d · личных %d · итоговых %d · пересечений %d", a.CommonCount, a.PersonalCount,
                      a.EffectiveCount, a.Issues.size()))
          .named(kDomainRulesAnalysisCountsSlot),
      uiReportBox(formatDomainRulesAnalysis(a.CommonCount, a.PersonalCount, a.EffectiveCount, a.Issues))
          .named(kDomainRulesAnalysisReportSlot)
          .font("Consolas", 9)
          .stretchBy(1),
      // Enter and Esc both press "Закрыть": the dialog only shows.
      uiRow(8, {uiSpacer(), uiButton("Закрыть").on("close").minW(95).byDefault()}).noTrailingSpacer(),
  };
  return dialog;
}

void showDomainRulesAnalysisFromGUI(const DomainRulesDialogDeps& deps) {
  const DomainRulesState state = deps.window().domainRulesStateSnapshot();
  // Takes the draft lines and not state.PersonalRules, so edits that are not yet saved count too.
  const DomainRulesAnalysis analysis =
      analyzeDomainRules(state.CommonRules, deps.window().currentPersonalDomainRuleDraftLines());
  Result<std::string> shown = deps.prompts->runDialog(domainRulesAnalysisDialogDescription(analysis));
  // Only a failed run is reported; which way the dialog was closed does not matter.
  if (!shown) {
    deps.prompts->messageBox(kDomainRulesAnalysisTitle, "Не удалось открыть окно:\r\n" + shown.error().message(),
                             MessageIcon::error);
  }
}

}  // namespace vk
