#include "guiviews/rules/common_rules_dialog.h"

#include <utility>

#include "base/format.h"
#include "base/text.h"
#include "domainrules/rule_files.h"
#include "guiviews/framework/server_text.h"
#include "guiviews/rules/common_rules_history_dialog.h"
#include "guiviews/rules/common_rules_password_prompt.h"

namespace vk {
namespace {

constexpr const char* kCommonListMessageTitle = "Общий список";

// One opening of the dialog. `open` is set while the dialog runs and only on the GUI thread, so
// a posted job that finds it null knows the dialog is gone.
struct CommonRulesDialog {
  std::shared_ptr<const DomainRulesDialogDeps> deps;
  UIOpenDialog* open = nullptr;

  UISlot* slot(const char* name) const { return open ? open->slot(name) : nullptr; }
  void setStatus(const std::string& text) const {
    if (UISlot* s = slot(kCommonRulesStatusSlot)) s->setText(text);
  }
  void enable(const char* name, bool on) const {
    if (UISlot* s = slot(name)) s->setEnabled(on);
  }
};

// The dialog's refresh function, through which every result of this dialog and of the history
// dialog goes: the edit reloaded with the local common list (unsaved text is lost, except after a
// refused save, which leaves the administrator's text to correct and send again), the status
// with the note, and the block applied. GUI thread.
void refreshCommonRulesDialog(const std::shared_ptr<CommonRulesDialog>& d, const std::string& note,
                              bool keepText = false) {
  if (d->open == nullptr) return;
  const DomainRulesState state = d->deps->window().domainRulesStateSnapshot();
  if (UISlot* text = keepText ? nullptr : d->slot(kCommonRulesTextSlot)) text->setText(join(state.CommonRules, "\r\n"));
  d->setStatus(commonRulesStatusText(state, note));
  if (state.CommonAdminBlocked) {
    d->enable(kCommonRulesEditSlot, false);
    d->enable(kCommonRulesSaveSlot, false);
    if (UISlot* text = d->slot(kCommonRulesTextSlot)) text->setReadOnly(true);
  }
  d->deps->window().refreshDomainRulesSummary();
}

// The refresh function as the tasks and the history dialog call it: posted to the GUI thread.
std::function<void(const std::string&)> postedCommonRulesRefresh(const std::shared_ptr<CommonRulesDialog>& d) {
  return [d](const std::string& note) { d->deps->runOnUI([d, note] { refreshCommonRulesDialog(d, note); }); };
}

void refreshCommonRulesFromServer(const std::shared_ptr<CommonRulesDialog>& d) {
  d->setStatus("Подключение к серверу…");
  const auto deps = d->deps;
  const auto refresh = postedCommonRulesRefresh(d);
  deps->runTaskKey("domain-rules-online", "Обновление доменных правил", [deps, refresh] {
    const RulesOperationResult r = deps->server().refreshDomainRulesOnline();
    if (r.Err) {
      refresh("сервер недоступен: " + r.Err->message());
      return;
    }
    const DomainRulesApplyNotes applied = deps->window().applyCurrentDomainRulesState(false);
    deps->window().refreshDomainRuleEditorsFromState();
    std::string note = sformat("обновлено, итоговых правил %d", r.Result.EffectiveRules);
    if (!applied.applied) note += " · служба не подтвердила применение";
    if (applied.saveFailed) note += " · ошибка локального файла";
    refresh(note);
  });
}

void loginToCommonRules(const std::shared_ptr<CommonRulesDialog>& d) {
  CommonRulesPassword typed = promptCommonRulesPassword(*d->deps->prompts);
  if (!typed.confirmed) return;
  d->setStatus("Проверка доступа…");
  d->enable(kCommonRulesEditSlot, false);
  d->deps->log("Общий список: начата проверка административного доступа");
  // The task's copy is dropped right after the login call.
  auto password = std::make_shared<std::string>(std::move(typed.password));
  typed.password.assign(typed.password.size(), '\0');
  d->deps->runTaskKey("domain-rules-admin", "Вход в общий список", [d, password] {
    const RulesOperationResult r = d->deps->server().loginCommonRulesAdmin(*password);
    password->assign(password->size(), '\0');
    password->clear();
    d->deps->runOnUI([d, r] {
      const DomainRulesDialogDeps& deps = *d->deps;
      if (r.Err) {
        deps.log(sformat("Общий список: административный доступ не предоставлен: %v", *r.Err));
        refreshCommonRulesDialog(d, "доступ не предоставлен: " + r.Err->message());
        const bool blocked = r.Result.AdminBlocked || deps.window().domainRulesStateSnapshot().CommonAdminBlocked;
        if (blocked) {
          d->enable(kCommonRulesEditSlot, false);
          // The main window's button follows the block even when the dialog is gone.
          deps.window().enableCommonListButton(false);
        } else {
          d->enable(kCommonRulesEditSlot, true);
        }
        return;
      }
      deps.log("Общий список: административный доступ предоставлен");
      if (UISlot* text = d->slot(kCommonRulesTextSlot)) text->setReadOnly(false);
      d->enable(kCommonRulesSaveSlot, true);
      d->enable(kCommonRulesEditSlot, false);
      refreshCommonRulesDialog(d, "режим редактирования включён");
      // The button that asked for editing is gone for good: the keyboard goes where editing is.
      if (UISlot* text = d->slot(kCommonRulesTextSlot); text != nullptr && !text->readOnly()) text->focus();
    });
  });
}

void saveCommonRulesFromDialog(const std::shared_ptr<CommonRulesDialog>& d) {
  const DomainRulesDialogDeps& deps = *d->deps;
  UISlot* text = d->slot(kCommonRulesTextSlot);
  if (text == nullptr) return;
  // The administrator's list is read as the personal editors' text is: as a ".txt" rule file,
  // whose first bad line refuses the whole text.
  Result<std::vector<std::string>> parsed = parseImportedDomainRules(text->text(), ".txt");
  if (!parsed) {
    deps.prompts->messageBox(kCommonListMessageTitle, parsed.error().message(), MessageIcon::error);
    return;
  }
  d->setStatus("Сохранение общего списка…");
  const auto shared = d->deps;
  const auto refresh = postedCommonRulesRefresh(d);
  shared->runTaskKey(
      "domain-rules-admin-save", "Сохранение общего списка", [d, shared, refresh, rules = std::move(*parsed)] {
        const RulesOperationResult r = shared->server().saveCommonDomainRulesOnline(rules);
        if (r.Err) {
          shared->runOnUI([d, note = "не сохранено: " + r.Err->message()] { refreshCommonRulesDialog(d, note, true); });
          return;
        }
        const DomainRulesApplyNotes applied = shared->window().applyCurrentDomainRulesState(true);
        shared->window().refreshDomainRuleEditorsFromState();
        std::string note =
            sformat("сохранено, версия %s, итоговых правил %d", r.Result.CommonVersion, r.Result.EffectiveRules);
        if (!applied.applied || applied.saveFailed || applied.flushFailed) {
          note += " · проверьте применение в службе";
        }
        refresh(note);
      });
}

}  // namespace

std::string commonRulesStatusText(const DomainRulesState& state, const std::string& note) {
  std::string text =
      sformat("Общих правил: %d · версия: %s", state.CommonRules.size(), shownServerName(state.CommonVersion));
  if (!note.empty()) text += " · " + note;
  return shownServerText(text, 1);
}

UINode commonRulesDialogDescription(const DomainRulesState& state) {
  UINode dialog =
      uiDialog(kCommonRulesDialogTitle, {.width = 760, .height = 620, .minWidth = 680, .minHeight = 520}, 8);
  UINode edit = uiButton("Редактировать").named(kCommonRulesEditSlot).on(kCommonRulesEditAction).minW(115);
  edit.enabled = !state.CommonAdminBlocked;
  dialog.children = {
      uiLabel("Общий список применяется ко всем установкам. История доступна для просмотра; редактирование и откат "
              "требуют входа."),
      uiLabel(commonRulesStatusText(state, "")).named(kCommonRulesStatusSlot),
      uiTextEditor(join(state.CommonRules, "\r\n"))
          .named(kCommonRulesTextSlot)
          .locked()
          .font("Consolas", 9)
          .stretchBy(1),
      uiRow(8,
            {
                uiButton("Обновить с сервера")
                    .named(kCommonRulesRefreshSlot)
                    .on(kCommonRulesRefreshAction)
                    .minW(150)
                    .tip("Получить общий и персональный списки с сервера. При недоступности сервера останется "
                         "локальная копия."),
                uiButton("История")
                    .named(kCommonRulesHistorySlot)
                    .on(kCommonRulesHistoryAction)
                    .minW(95)
                    .tip("Просмотреть версии общего списка, сравнить состав и после административного входа "
                         "выполнить откат."),
                std::move(edit),
                uiButton("Сохранить общий").named(kCommonRulesSaveSlot).on(kCommonRulesSaveAction).minW(130).disabled(),
                uiSpacer(),
                uiButton("Закрыть").on("close").minW(95),
            })
          .noTrailingSpacer(),
  };
  return dialog;
}

void showCommonDomainRulesFromGUI(const std::shared_ptr<const DomainRulesDialogDeps>& deps) {
  auto d = std::make_shared<CommonRulesDialog>();
  d->deps = deps;
  const UIDialogActions inPlace = {
      {kCommonRulesRefreshAction, [d] { refreshCommonRulesFromServer(d); }},
      {kCommonRulesHistoryAction,
       [d] {
         showCommonDomainRulesHistoryFromGUI(d->deps,
                                             [d](const std::string& note) { refreshCommonRulesDialog(d, note); });
       }},
      {kCommonRulesEditAction, [d] { loginToCommonRules(d); }},
      {kCommonRulesSaveAction, [d] { saveCommonRulesFromDialog(d); }},
  };
  Result<std::string> shown = deps->prompts->runOpenDialog(
      commonRulesDialogDescription(deps->window().domainRulesStateSnapshot()),
      [d](UIOpenDialog& open) { d->open = &open; }, inPlace);
  // From here on every late job finds the dialog gone.
  d->open = nullptr;
  if (!shown) {
    deps->prompts->messageBox(kCommonListMessageTitle, "Не удалось открыть окно:\r\n" + shown.error().message(),
                              MessageIcon::error);
  }
}

}  // namespace vk
