// The import and export buttons: the toolkit's file dialogs on the GUI thread, the file's
// read and write in a task of their own.
#include "base/format.h"
#include "domainrules/rule_files.h"
#include "grammar/rule_lists.h"
#include "guiviews/framework/ui_setters.h"
#include "guiviews/rules/domain_rules_gui.h"

namespace vk {
namespace {

void showError(const DomainRulesGUIDeps& d, const char* title, const std::string& text) {
  if (d.prompts == nullptr) return;
  UIPrompts* prompts = d.prompts;
  // The title and text are captured as copies, so the dialog does not depend on the task's own
  // strings.
  const std::string owned(title);
  if (d.dispatch != nullptr) {
    d.dispatch->askOnUI([prompts, owned, text] { prompts->messageBox(owned, text, MessageIcon::error); });
  } else {
    prompts->messageBox(owned, text, MessageIcon::error);
  }
}

}  // namespace

void DomainRulesGUI::importDomainRulesFromGUI() {
  if (d_.prompts == nullptr) return;
  const Result<std::string> chosen = d_.prompts->chooseOpenFile(kImportRulesTitle, kImportRulesFilter);
  if (!chosen) {
    d_.prompts->messageBox(kImportRulesTitle, "Не удалось открыть окно выбора файла: " + chosen.error().message(),
                           MessageIcon::error);
    return;
  }
  // An empty path is success without a chosen file, so the import ends with no message.
  if (chosen->empty() || d_.tasks == nullptr) return;
  (void)d_.tasks->runTaskKey(kImportRulesTitle, kImportRulesTitle, [self = shared_from_this(), path = *chosen] {
    // The reference stays valid for the whole task because the captured self owns the object.
    const DomainRulesGUIDeps& d = self->d_;
    const Result<std::string> content = d.machine->readRuleFile(path, kMaxImportedRuleFileBytes);
    if (!content) {
      showError(d, kImportRulesTitle, "Не удалось прочитать файл:\r\n" + content.error().message());
      return;
    }
    // The path's extension goes to the parser with the content; a failure returns before the
    // editors are changed.
    const Result<std::vector<std::string>> rules = parseImportedDomainRules(*content, ruleFileExtension(path));
    if (!rules) {
      showError(d, kImportRulesTitle, rules.error().message());
      return;
    }
    self->syncDomainRuleEditors(*rules);
    // A program write does not count as an edit, so the import marks the editors dirty itself; the
    // imported rules are not in the store until the user saves. Marking comes before the status
    // below, so the snapshot is requested ahead of the import message and the unsaved-edits note
    // can apply.
    self->post([self] { self->markDomainRulesDirty(); });
    self->setDomainRulesOperationStatus(
        sformat("Импортировано правил: %d — проверьте список и нажмите «Сохранить правила»", rules->size()));
    // The rules go in as a draft because the store still holds the previous personal list.
    self->refreshDomainRulesSummary(*rules);
    self->say(sformat("Импортировано доменных правил: %d, файл: %s", rules->size(), path));
  });
}

void DomainRulesGUI::exportDomainRulesFromGUI(UISlot* editor) {
  if (editor == nullptr || d_.prompts == nullptr) return;
  // The text is read here, on the GUI thread and before the dialog; the task writes this copy,
  // unsaved edits included, and later typing does not reach the file.
  std::vector<std::string> rules = splitLines(editor->text());
  const Result<std::string> chosen =
      d_.prompts->chooseSaveFile(kExportRulesTitle, kExportRulesDefaultName, kExportRulesFilter);
  if (!chosen) {
    d_.prompts->messageBox(kExportRulesTitle, "Не удалось открыть окно сохранения: " + chosen.error().message(),
                           MessageIcon::error);
    return;
  }
  if (chosen->empty() || d_.tasks == nullptr) return;
  std::string path = *chosen;
  // A name without an extension, such as "rules", becomes "rules.txt"; the final path's extension
  // is then passed to the encoder.
  if (ruleFileExtension(path).empty()) path += ".txt";
  (void)d_.tasks->runTaskKey(
      kExportRulesTitle, kExportRulesTitle, [self = shared_from_this(), path, rules = std::move(rules)] {
        const DomainRulesGUIDeps& d = self->d_;
        const std::string bytes = encodeExportedDomainRules(rules, ruleFileExtension(path));
        const Status written = d.machine->writeRuleFile(path, bytes);
        // A failed write returns early, so neither the status line nor the log reports an export.
        if (!written) {
          showError(d, kExportRulesTitle, "Не удалось сохранить файл:\r\n" + written.error().message());
          return;
        }
        if (d.dispatch != nullptr) {
          setLabelText(*d.dispatch, d.dnsSettingsStatusLabel,
                       sformat("Экспортировано правил: %d · %s", rules.size(), path));
        }
        self->say(sformat("Экспортировано доменных правил: %d, файл: %s", rules.size(), path));
      });
}

}  // namespace vk
