// The common-list dialog: every user sees the local copy of the common list, refreshes it from
// the rules server and browses its history; an administrator logs in with a password the
// server checks, edits the list and saves it as a new version.
//
// The dialog's state is shared by the dialog and every task it starts, and the dialog's slots
// are reached only through it while the dialog is open: a task that ends after the dialog was
// closed finds it gone and touches no widget of it (the main window's editors still follow).
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "guiviews/framework/ui_description.h"
#include "guiviews/rules/domain_rules_dialogs_deps.h"

namespace vk {

inline constexpr const char* kCommonRulesDialogTitle = "Общий список доменных правил";
inline constexpr const char* kCommonRulesStatusSlot = "commonRulesStatus";
inline constexpr const char* kCommonRulesTextSlot = "commonRulesText";
inline constexpr const char* kCommonRulesRefreshSlot = "commonRulesRefresh";
inline constexpr const char* kCommonRulesHistorySlot = "commonRulesHistory";
inline constexpr const char* kCommonRulesEditSlot = "commonRulesEdit";
inline constexpr const char* kCommonRulesSaveSlot = "commonRulesSave";

// The buttons' actions.
inline constexpr const char* kCommonRulesRefreshAction = "refreshCommonRules";
inline constexpr const char* kCommonRulesHistoryAction = "showCommonRulesHistory";
inline constexpr const char* kCommonRulesEditAction = "editCommonRules";
inline constexpr const char* kCommonRulesSaveAction = "saveCommonRules";

// "Общих правил: %d · версия: %s", with " · " and the note when there is one.
std::string commonRulesStatusText(const DomainRulesState& state, const std::string& note);

UINode commonRulesDialogDescription(const DomainRulesState& state);

// GUI thread; returns when the dialog closes. The deps are shared with the tasks it starts.
void showCommonDomainRulesFromGUI(const std::shared_ptr<const DomainRulesDialogDeps>& deps);

}  // namespace vk
