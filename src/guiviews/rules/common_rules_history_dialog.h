// The history dialog of the common list: the server's versions, one version's content and its
// difference from the local common list, and an administrator's rollback to it. Reading needs
// no login; a rollback needs the administrator token.
//
// As with the common-list dialog, the state of one opening is shared with its tasks, and a task
// that ends after the dialog closed touches none of its widgets.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "guiviews/framework/ui_description.h"
#include "guiviews/rules/domain_rules_dialogs_deps.h"

namespace vk {

inline constexpr const char* kCommonHistoryTitle = "История общего списка";
inline constexpr const char* kCommonHistoryStatusSlot = "historyStatus";
inline constexpr const char* kCommonHistoryListSlot = "historyVersions";
inline constexpr const char* kCommonHistoryDetailsSlot = "historyDetails";
inline constexpr const char* kCommonHistoryReloadSlot = "historyReload";
inline constexpr const char* kCommonHistoryCompareSlot = "historyCompare";
inline constexpr const char* kCommonHistoryRollbackSlot = "historyRollback";

// The controls' actions.
inline constexpr const char* kCommonHistoryReloadAction = "reloadHistory";
inline constexpr const char* kCommonHistoryCompareAction = "compareVersion";
inline constexpr const char* kCommonHistoryRollbackAction = "rollbackVersion";
inline constexpr const char* kCommonHistorySelectAction = "selectVersion";

UINode commonRulesHistoryDescription();

// GUI thread; returns when the dialog closes. parentRefresh: the common-list dialog's refresh
// function (GUI thread), given the text of a rollback; it may be empty.
void showCommonDomainRulesHistoryFromGUI(const std::shared_ptr<const DomainRulesDialogDeps>& deps,
                                         std::function<void(const std::string&)> parentRefresh);

}  // namespace vk
