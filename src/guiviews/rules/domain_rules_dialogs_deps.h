// What the rule analysis, common-list and history dialogs need of the window: the prompts, the
// GUI thread and the keyed tasks, the rules state, the editors and the rules server's
// operations. The server's operations run only in tasks, never on the GUI thread.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "domainrules/rules_client.h"
#include "domainrules/rules_state.h"
#include "guiviews/framework/ui_prompts.h"

namespace vk {

// What an apply of the rules state came to, as the dialogs word it.
struct DomainRulesApplyNotes {
  bool applied = false;      // the service confirmed the configuration
  bool saveFailed = false;   // the local configuration write failed
  bool flushFailed = false;  // the DNS cache flush failed
};

struct DomainRulesDialogDeps {
  UIPrompts* prompts = nullptr;
  // Posts to the GUI thread and goes on.
  std::function<void(std::function<void()>)> runOnUI;
  // The GUI's keyed tasks (runTaskKey).
  std::function<bool(const std::string& key, const std::string& title, std::function<void()> fn)> runTaskKey;
  std::function<void(const std::string&)> log;

  std::function<DomainRulesState()> domainRulesStateSnapshot;
  // The first editor's raw lines, or the stored personal list without editors.
  std::function<std::vector<std::string>()> currentPersonalDomainRuleDraftLines;
  // A rule list typed as text, read as a rule file: the first bad line refuses the whole text.
  std::function<Result<std::vector<std::string>>(const std::string& text)> parseRulesText;
  // The main window's summaries (from the stored lists), editors, and "Общий список" button;
  // the first two post their work, the last runs on the GUI thread.
  std::function<void()> refreshDomainRulesSummary;
  std::function<void()> refreshDomainRuleEditorsFromState;
  std::function<void(bool enabled)> enableCommonListButton;
  // Background tasks only: it waits for the GUI thread.
  std::function<DomainRulesApplyNotes(bool flush)> applyCurrentDomainRulesState;

  // The rules server (background tasks only), and the administrator token (any thread).
  std::function<RulesOperationResult()> refreshDomainRulesOnline;
  std::function<RulesOperationResult(const std::string& password)> loginCommonRulesAdmin;
  std::function<RulesOperationResult(const std::vector<std::string>& rules)> saveCommonDomainRulesOnline;
  std::function<CommonHistoryResult(int limit)> loadCommonDomainRulesHistoryOnline;
  std::function<CommonVersionResult(const std::string& version)> loadCommonDomainRuleVersionOnline;
  std::function<RulesOperationResult(const std::string& version, const std::vector<std::string>& versionItems)>
      rollbackCommonDomainRulesOnline;
  std::function<std::string()> currentDomainAdminToken;
};

// The rules server's operations of the deps bound to the client, which must outlive them.
void bindDomainRulesClient(DomainRulesDialogDeps& deps, DomainRulesClient& client);

}  // namespace vk
