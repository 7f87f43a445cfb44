// The rule analysis dialog: how the personal rules as typed in the editor relate to the common
// list. It reads, computes and shows; it changes nothing.
#pragma once

#include "domainrules/rules_analysis.h"
#include "guiviews/framework/ui_description.h"
#include "guiviews/rules/domain_rules_dialogs_deps.h"

namespace vk {

inline constexpr const char* kDomainRulesAnalysisTitle = "Анализ доменных правил";
inline constexpr const char* kDomainRulesAnalysisCountsSlot = "analysisCounts";
inline constexpr const char* kDomainRulesAnalysisReportSlot = "analysisReport";

UINode domainRulesAnalysisDialogDescription(const DomainRulesAnalysis& analysis);

// GUI thread; returns when the dialog is closed.
void showDomainRulesAnalysisFromGUI(const DomainRulesDialogDeps& deps);

}  // namespace vk
