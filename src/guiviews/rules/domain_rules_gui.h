// The domain rules in the window: the three personal-rule editors kept in step while the user
// types, the summary lines and the one operation status line, the apply of the rules state to
// the GUI's configuration and the service, the personal save, the rule files' import and
// export, and the online start-up synchronisation with the rules server.
//
// Editors are read and written on the GUI thread only; the functions marked "any thread" post
// their widget work there. A text the program writes into an editor never counts as the
// user's edit: the toolkits run no handler for it, and the guard below drops the handler
// should one run all the same. Made shared because its background tasks may outlive the
// window's other flows.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/config_sync.h"
#include "domainrules/rules_analysis.h"
#include "guiviews/rules/domain_rules_gui_deps.h"

namespace vk {

inline constexpr const char* kDomainRulesDialogTitle = "Доменные правила";
inline constexpr const char* kDomainRulesSaveTaskLabel = "Сохранение доменных правил";
inline constexpr const char* kDomainRulesOnlineTaskLabel = "Инициализация доменных правил";
inline constexpr const char* kUnsavedEditsSuffix = " · В редакторе есть новые несохранённые изменения";
inline constexpr const char* kImportRulesTitle = "Импорт доменных правил";
inline constexpr const char* kExportRulesTitle = "Экспорт доменных правил";
inline constexpr const char* kImportRulesFilter =
    "Списки доменов (*.txt;*.list;*.json)|*.txt;*.list;*.json|Текстовые файлы (*.txt)|*.txt|JSON (*.json)|*.json|"
    "Все файлы (*.*)|*.*";
inline constexpr const char* kExportRulesFilter =
    "Текстовый список (*.txt)|*.txt|JSON (*.json)|*.json|Все файлы (*.*)|*.*";
inline constexpr const char* kExportRulesDefaultName = "domain_rules.txt";

// One apply of the rules state: whether the service confirmed it with a non-zero revision, its
// reply, the error of the local configuration write (none when none was tried) and of the DNS
// cache flush (none when none was asked for).
struct DomainRulesApplyResult {
  bool applied = false;
  ServiceConfigSyncResponse reply;
  std::optional<Error> saveError;
  std::optional<Error> flushError;
};

class DomainRulesGUI : public std::enable_shared_from_this<DomainRulesGUI> {
 public:
  static std::shared_ptr<DomainRulesGUI> create(DomainRulesGUIDeps deps);
  DomainRulesGUI(const DomainRulesGUI&) = delete;
  DomainRulesGUI& operator=(const DomainRulesGUI&) = delete;

  // GUI thread. The first existing editor's text through splitLines; without an editor, the
  // stored personal list.
  std::vector<std::string> currentPersonalDomainRulesFromEditors() const;
  // GUI thread. The first existing editor's raw lines (nothing trimmed or dropped), or the
  // stored personal list.
  std::vector<std::string> currentPersonalDomainRuleDraftLines() const;
  // GUI thread. The editor's text read as a rule file and stored as the personal list; a line
  // that is no domain name refuses the whole draft and nothing is stored.
  Result<std::vector<std::string>> persistPersonalDomainRuleDraft(UISlot* editor);
  // Any thread. Every editor shows the canonical list (posted; dropped while another write of
  // the editors runs).
  void syncDomainRuleEditors(const std::vector<std::string>& rules);
  // Any thread. The editors rewritten from the stored list unless they hold unsaved edits, and
  // the summary refreshed.
  void refreshDomainRuleEditorsFromState();
  // Any thread. The summary lines over the stored list, or over the draft when one is given
  // (an empty draft is a list without rules); the common-list button follows the block flag.
  void refreshDomainRulesSummary(const std::optional<std::vector<std::string>>& draft = std::nullopt);
  // GUI thread, an editor's text-changed handler.
  void domainRulesEditorChanged(UISlot* editor);
  // GUI thread.
  void markDomainRulesDirty();
  // Any thread. The text in the page's status line and both simple status lines, with a note
  // when the editors hold unsaved edits at the moment it is shown.
  void setDomainRulesOperationStatus(const std::string& text);
  // The same in the simple panels' rule lines only: the resync that follows a start, which must
  // not replace the start's outcome on the DNS page.
  void setDomainRulesResyncStatus(const std::string& text);
  bool domainRulesDirty() const { return domainRulesDirty_.load(); }

  // Background threads only (it waits for the GUI thread). The rules state layered over the
  // GUI's configuration, made the GUI's, handed to the service and, when the service did not
  // take it, written to the configuration file; with flush, the DNS caches cleared after.
  // Calls run one at a time, in the order they came.
  DomainRulesApplyResult applyCurrentDomainRulesState(bool flush);
  // GUI thread, the save buttons: stores the editor's draft and queues the save task.
  void saveDomainRulesFromGUI(UISlot* editor);

  // GUI thread, the import buttons and each panel's export button.
  void importDomainRulesFromGUI();
  void exportDomainRulesFromGUI(UISlot* editor);

  // GUI thread; once per process: the start-up apply and synchronisation as a task.
  void initializeGUIPersonalOnline();

  // The window's actions these handlers serve, by the names the description gives them (an
  // editor's handlers carry its slot's name after ":").
  std::map<std::string, std::function<void()>> actions();
  static const std::vector<std::string>& actionNames();

  const DomainRulesGUIDeps& deps() const { return d_; }

 private:
  explicit DomainRulesGUI(DomainRulesGUIDeps deps);

  bool ready() const { return d_.guiReady == nullptr || d_.guiReady->load(); }
  UISlot* firstEditor() const;
  void post(UIFn fn) const;
  void say(const std::string& line) const;
  void showOperationStatusOnUI(std::string text, bool onDNSPage) const;
  void refreshEditorsFromStateOnUI();
  // Back at the saved list: no longer dirty, and the status lines as they were before.
  void markDomainRulesClean();
  void runSaveTask();
  void runOnlineStartTask();

  DomainRulesGUIDeps d_;
  std::atomic<bool> domainRulesDirty_{false};
  // The DNS page's and the simple panels' status lines as they were when the edits began (GUI
  // thread only).
  std::vector<std::string> cleanStatusTexts_;
  std::atomic<bool> domainRuleEditorsSyncing_{false};
  std::atomic<bool> guiPersonalOnlineStarted_{false};
  std::mutex domainRulesApplyMu_;
  // The common list made ready for the summary, kept while the state's list stays the same.
  std::shared_ptr<const PreparedCommonRules> preparedCommon(const DomainRulesState& state) const;
  mutable std::mutex preparedCommonMu_;
  mutable std::shared_ptr<const PreparedCommonRules> preparedCommon_;
};

}  // namespace vk
