// What the rule dialogs reach outside their own widgets: the main window's rules (the state,
// the editors, the summaries, the "Общий список" button and the apply) and the rules server.
#pragma once

#include <string>
#include <vector>

#include "domainrules/rules_client.h"
#include "domainrules/rules_state.h"

namespace vk {

// What an apply of the rules state came to, as the dialogs word it.
struct DomainRulesApplyNotes {
  bool applied = false;      // the service confirmed the configuration
  bool saveFailed = false;   // the local configuration write failed
  bool flushFailed = false;  // the DNS cache flush failed
};

class DomainRulesDialogWindowPort {
 public:
  virtual ~DomainRulesDialogWindowPort() = default;
  virtual DomainRulesState domainRulesStateSnapshot() = 0;
  // The first editor's raw lines, or the stored personal list without editors.
  virtual std::vector<std::string> currentPersonalDomainRuleDraftLines() = 0;
  // The main window's summaries (from the stored lists) and editors: each posts its work.
  virtual void refreshDomainRulesSummary() = 0;
  virtual void refreshDomainRuleEditorsFromState() = 0;
  // The main window's "Общий список" button; GUI thread.
  virtual void enableCommonListButton(bool enabled) = 0;
  // Background tasks only: it waits for the GUI thread.
  virtual DomainRulesApplyNotes applyCurrentDomainRulesState(bool flush) = 0;
};

// The rules server (background tasks only), and the administrator token (any thread).
class CommonRulesServerPort {
 public:
  virtual ~CommonRulesServerPort() = default;
  virtual RulesOperationResult refreshDomainRulesOnline() = 0;
  virtual RulesOperationResult loginCommonRulesAdmin(const std::string& password) = 0;
  virtual RulesOperationResult saveCommonDomainRulesOnline(const std::vector<std::string>& rules) = 0;
  virtual CommonHistoryResult loadCommonDomainRulesHistoryOnline(int limit) = 0;
  virtual CommonVersionResult loadCommonDomainRuleVersionOnline(const std::string& version) = 0;
  virtual RulesOperationResult rollbackCommonDomainRulesOnline(const std::string& version,
                                                               const std::vector<std::string>& versionItems) = 0;
  virtual std::string currentDomainAdminToken() = 0;
};

}  // namespace vk
