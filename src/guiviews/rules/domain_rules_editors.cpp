// The personal-rule editors, the summary lines and the operation status line.
#include <cstdlib>

#include "base/text.h"
#include "core/app_log.h"
#include "domainrules/rule_files.h"
#include "grammar/domain_rules.h"
#include "grammar/rule_lists.h"
#include "guiviews/framework/ui_setters.h"
#include "guiviews/rules/domain_rules_gui.h"
#include "guiviews/rules/domain_rules_summary.h"

namespace vk {
namespace {

// The guard of the editors' writes: taken by swap, so only the first taker proceeds, and
// cleared on every way out.
class EditorsSyncing {
 public:
  // exchange(true) hands back the old value, so taken_ is true just when the flag was clear; a
  // second guard made meanwhile gets false, and its destructor leaves the flag to the holder.
  explicit EditorsSyncing(std::atomic<bool>& flag) : flag_(flag), taken_(!flag.exchange(true)) {}
  ~EditorsSyncing() {
    if (taken_) flag_.store(false);
  }
  // A copy would carry taken_ too and clear the flag while the original guard was still writing.
  EditorsSyncing(const EditorsSyncing&) = delete;
  EditorsSyncing& operator=(const EditorsSyncing&) = delete;
  bool taken() const { return taken_; }

 private:
  std::atomic<bool>& flag_;
  bool taken_;
};

}  // namespace

// The constructor is private, so std::make_shared could not reach it; the object must be shared,
// because shared_from_this() keeps it alive in posted work.
std::shared_ptr<DomainRulesGUI> DomainRulesGUI::create(DomainRulesGUIDeps deps) {
  return std::shared_ptr<DomainRulesGUI>(new DomainRulesGUI(std::move(deps)));
}

DomainRulesGUI::DomainRulesGUI(DomainRulesGUIDeps deps) : d_(std::move(deps)) {
  // The saves and applies reach both; a missing one would fail only once the user saves.
  if (d_.config == nullptr || d_.status == nullptr || d_.machine == nullptr) std::abort();
}

// Slots may be null. The first real one can speak for the rest, since domainRulesEditorChanged
// copies each edit to the others.
UISlot* DomainRulesGUI::firstEditor() const {
  for (UISlot* editor : d_.editors) {
    if (editor != nullptr) return editor;
  }
  return nullptr;
}

// Without a dispatcher fn runs at once on the calling thread, and its effects are there when post
// returns.
void DomainRulesGUI::post(UIFn fn) const {
  if (d_.dispatch != nullptr) {
    d_.dispatch->runOnUI(std::move(fn));
  } else {
    fn();
  }
}

void DomainRulesGUI::say(const std::string& line) const {
  if (d_.log) {
    d_.log(line);
  } else {
    writeAppLogLine(line);
  }
}

std::vector<std::string> DomainRulesGUI::currentPersonalDomainRulesFromEditors() const {
  if (const UISlot* editor = firstEditor()) return splitLines(editor->text());
  return d_.store->personalDomainRules();
}

std::vector<std::string> DomainRulesGUI::currentPersonalDomainRuleDraftLines() const {
  if (const UISlot* editor = firstEditor()) return splitRawLines(editor->text());
  return d_.store->personalDomainRules();
}

Result<std::vector<std::string>> DomainRulesGUI::persistPersonalDomainRuleDraft(UISlot* editor) {
  if (editor == nullptr) return fail("редактор личного списка недоступен");
  // Parsing comes before the store is touched, so a refused draft leaves the saved list as it was.
  Result<std::vector<std::string>> rules = parseImportedDomainRules(editor->text(), ".txt");
  if (!rules) return rules;
  if (Status stored = d_.store->setPersonalDomainRules(*rules); !stored) {
    return fail(stored.error().wrap("не удалось сохранить персональный список"));
  }
  return rules;
}

void DomainRulesGUI::syncDomainRuleEditors(const std::vector<std::string>& rules) {
  // The text is built before posting, in the same canonical CRLF form that
  // domainRulesEditorChanged compares with, so a synced editor matches the saved list.
  std::string text = join(normalizeDomainRuleList(rules), "\r\n");
  post([self = shared_from_this(), text = std::move(text)] {
    const EditorsSyncing syncing(self->domainRuleEditorsSyncing_);
    if (!syncing.taken()) return;
    for (UISlot* editor : self->d_.editors) {
      if (editor != nullptr && editor->text() != text) editor->setText(text);
    }
  });
}

void DomainRulesGUI::refreshDomainRulesSummary(const std::optional<std::vector<std::string>>& draft) {
  // Every keystroke lands here: the large common list is neither copied nor prepared again
  // while it stays the same.
  DomainRulesState state;
  std::shared_ptr<const PreparedCommonRules> common;
  // The callback copies the small fields and takes the common list as a shared prepared object;
  // state.CommonRules stays empty here, so the summary must use common instead.
  d_.store->readDomainRulesState([&](const DomainRulesState& current) {
    common = preparedCommon(current);
    state.CommonVersion = current.CommonVersion;
    state.LastSyncAt = current.LastSyncAt;
    state.LastSyncError = current.LastSyncError;
    state.PersonalSyncPending = current.PersonalSyncPending;
    state.CommonAdminBlocked = current.CommonAdminBlocked;
    // With a draft the personal rules are left empty, as the draft itself goes to
    // domainRulesSummary.
    if (!draft) state.PersonalRules = current.PersonalRules;
  });
  const DomainRulesSummary summary = domainRulesSummary(state, *common, draft);
  if (d_.dispatch != nullptr) {
    for (std::size_t i = 0; i < d_.summaryLabels.size(); ++i) {
      // Position matters: label 0 gets the advanced text, later labels the simple one.
      setLabelText(*d_.dispatch, d_.summaryLabels[i], i == 0 ? summary.advanced : summary.simple);
    }
  }
  if (UISlot* button = d_.commonListButton) {
    post([button, blocked = state.CommonAdminBlocked] { button->setEnabled(!blocked); });
  }
}

std::shared_ptr<const PreparedCommonRules> DomainRulesGUI::preparedCommon(const DomainRulesState& state) const {
  std::lock_guard lock(preparedCommonMu_);
  // A changed list gets a new object instead of altering the old one, so a caller still holding
  // the earlier pointer can read it after the lock is released.
  if (!preparedCommon_ || preparedCommon_->source() != state.CommonRules) {
    preparedCommon_ = std::make_shared<const PreparedCommonRules>(state.CommonRules);
  }
  return preparedCommon_;
}

void DomainRulesGUI::refreshEditorsFromStateOnUI() {
  // Unsaved edits win: rewriting the editors from the store here would lose them, so just the
  // summary is redrawn, from the editor's text.
  if (domainRulesDirty_.load()) {
    refreshDomainRulesSummary(currentPersonalDomainRulesFromEditors());
    return;
  }
  syncDomainRuleEditors(d_.store->personalDomainRules());
  refreshDomainRulesSummary();
}

void DomainRulesGUI::refreshDomainRuleEditorsFromState() {
  post([self = shared_from_this()] { self->refreshEditorsFromStateOnUI(); });
}

void DomainRulesGUI::domainRulesEditorChanged(UISlot* editor) {
  // While the flag is set the change comes from a program write, and handling it would echo the
  // text between editors and mark it as an edit.
  if (editor == nullptr || domainRuleEditorsSyncing_.load() || !ready()) return;
  const std::string text = editor->text();
  {
    // The inner scope frees the flag as soon as the other editors are written, ahead of the
    // summary and dirty-state work.
    const EditorsSyncing syncing(domainRuleEditorsSyncing_);
    if (!syncing.taken()) return;
    for (UISlot* other : d_.editors) {
      if (other != nullptr && other != editor && other->text() != text) other->setText(text);
    }
  }
  refreshDomainRulesSummary(splitRawLines(text));
  // The match is exact: if the canonical text is "a.com\r\nb.com", typing back to it makes the
  // editors clean, while one extra trailing line break keeps them dirty.
  if (text == join(normalizeDomainRuleList(d_.store->personalDomainRules()), "\r\n")) {
    markDomainRulesClean();
    return;
  }
  // This must precede the label writes below, because the first edit saves the current label texts
  // for a later restore.
  markDomainRulesDirty();
  if (d_.dispatch != nullptr) {
    for (UISlot* label : d_.simpleStatusLabels) setLabelText(*d_.dispatch, label, "Есть несохранённые изменения");
  }
}

void DomainRulesGUI::markDomainRulesDirty() {
  if (!ready()) return;
  // Only the change from clean to dirty takes the snapshot; a later keystroke would otherwise save
  // the unsaved-edits notices as the clean texts.
  if (!domainRulesDirty_.exchange(true)) {
    cleanStatusTexts_.clear();
    cleanStatusTexts_.push_back(d_.dnsSettingsStatusLabel != nullptr ? d_.dnsSettingsStatusLabel->text() : "");
    // A null label still adds an empty string, keeping simple label i at index i + 1, after the
    // DNS page's text at index 0.
    for (UISlot* label : d_.simpleStatusLabels) cleanStatusTexts_.push_back(label != nullptr ? label->text() : "");
  }
  if (d_.dispatch != nullptr) {
    setLabelText(*d_.dispatch, d_.dnsSettingsStatusLabel, "Доменные правила изменены — нажмите «Сохранить правила»");
  }
}

void DomainRulesGUI::markDomainRulesClean() {
  // The exchange clears the flag even when no label can be restored; if it was already clear, the
  // labels are left alone.
  if (!domainRulesDirty_.exchange(false) || d_.dispatch == nullptr || cleanStatusTexts_.empty()) return;
  setLabelText(*d_.dispatch, d_.dnsSettingsStatusLabel, cleanStatusTexts_.front());
  // With two simple labels the snapshot holds three texts, so label 1 takes element 2.
  for (std::size_t i = 0; i < d_.simpleStatusLabels.size() && i + 1 < cleanStatusTexts_.size(); ++i) {
    setLabelText(*d_.dispatch, d_.simpleStatusLabels[i], cleanStatusTexts_[i + 1]);
  }
}

void DomainRulesGUI::showOperationStatusOnUI(std::string text, bool onDNSPage) const {
  // text is a by-value copy, so the note is added for this showing and the caller's string stays
  // unchanged.
  if (domainRulesDirty_.load()) text += kUnsavedEditsSuffix;
  if (d_.dispatch == nullptr) return;
  if (onDNSPage) setLabelText(*d_.dispatch, d_.dnsSettingsStatusLabel, text);
  for (UISlot* label : d_.simpleStatusLabels) setLabelText(*d_.dispatch, label, text);
}

void DomainRulesGUI::setDomainRulesOperationStatus(const std::string& text) {
  // The note on unsaved edits is decided when the status is shown, not when it was asked for.
  post([self = shared_from_this(), text] { self->showOperationStatusOnUI(text, true); });
}

void DomainRulesGUI::setDomainRulesResyncStatus(const std::string& text) {
  post([self = shared_from_this(), text] { self->showOperationStatusOnUI(text, false); });
}

}  // namespace vk
