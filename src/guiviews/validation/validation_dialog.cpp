/*
 * Describes the dialog as a tree of nodes, shows it modally and lets later snapshots reach into it
 * while it is open. The shared state is the pointer to the open runtime dialog: the show call sets
 * it through a callback and clears it once the dialog has returned, so a refresh has an effect
 * only in between. The first text and each refresh come from the same function, which makes a
 * plain string comparison enough to spot a change.
 */
#include "guiviews/validation/validation_dialog.h"

#include <utility>

#include "base/format.h"

namespace vk {

std::string startupValidationDialogText(const StartupValidationNeed& need) {
  std::string text = "Vardelkin обнаружил, что требуется контрольная проверка.\r\n\r\n";
  for (const std::string& reason : need.Reasons) text += "• " + reason + "\r\n";
  text += "\r\n";
  text += need.Runtime
              ? "Это сообщение о текущей неисправности, а не повторный запрос ранее выданных разрешений. Сохранённые "
                "разрешения не сбрасываются. Автоматическое восстановление службы продолжается; если проблема "
                "исчезнет, это окно закроется автоматически."
              : "Автоматическая проверка службы после загрузки Windows продолжает работать. Причины проверки "
                "перечислены выше; ранее сохранённые разрешения не сбрасываются.";
  text += "\r\n\r\n";
  text += need.FirstSetup ? "Подключите VPN и нажмите «Начать настройку». Программа проведёт первый запуск по шагам."
                          : "Нажмите «Проверить и исправить». Текущие пользовательские настройки будут сохранены.";
  return text;
}

// The title, heading and default button follow runtime, while the text follows need.Runtime; a
// caller has to keep the two in agreement.
UINode validationDialogDescription(const StartupValidationNeed& need, bool runtime) {
  // Not resizable: the smallest size is the only size.
  UINode dialog = uiFixedDialog(runtime ? "Проверка работы службы" : "Требуется контрольная проверка", 570, 330, 10);
  UINode accept =
      uiButton(need.FirstSetup ? "Начать настройку" : "Проверить и исправить").on(kValidationDialogAccept).minW(165);
  UINode later = uiButton("Позже").on(kValidationDialogLater).minW(90);
  // The runtime offer comes up while the user works elsewhere: Enter there must not start a repair.
  (runtime ? later : accept).defaultButton = true;
  dialog.unasked = runtime;
  // The default flag must be set before this point, as the row takes the buttons over here.
  dialog.children = {
      uiLabel(runtime ? "Служба требует внимания" : "Требуется участие пользователя").boldAt(11),
      uiReportBox(startupValidationDialogText(need)).named(kValidationDialogTextSlot).stretchBy(1),
      uiRow(8, {uiSpacer(), std::move(accept), std::move(later)}).noTrailingSpacer(),
  };
  return dialog;
}

ValidationDialogs::ValidationDialogs(ValidationDialogDeps deps) : deps_(std::move(deps)) {}

bool ValidationDialogs::showValidationDialog(const StartupValidationNeed& need, bool runtime) {
  if (!deps_.shell.mainWindowExists() || deps_.shell.guiExiting()) return false;
  deps_.shell.showMainWindowFromTray();
  const UINode description = validationDialogDescription(need, runtime);
  Result<std::string> answer =
      runtime
          ? deps_.prompts.runOpenDialog(description, [this](UIOpenDialog& open) { runtimeValidationDialog_ = &open; })
          : deps_.prompts.runDialog(description);
  // Cleared before the answer is examined, so the failure path cannot leave a pointer to a dialog
  // that is gone.
  if (runtime) runtimeValidationDialog_ = nullptr;
  if (!answer) {
    deps_.log(sformat("Не удалось показать запрос контрольной проверки: %v", answer.error()));
    return false;
  }
  // Any other answer counts as a refusal. A dialog closed by the refresh also ends here with
  // false; runtimeValidationRecovered tells the two apart.
  return *answer == kValidationDialogAccept;
}

void ValidationDialogs::refreshRuntimeValidationDialog(const StartupValidationNeed& need, bool complete) {
  if (runtimeValidationDialog_ == nullptr) return;
  if (!need.Required) {
    if (!complete) return;
    // Set before the cancel, so it is in place when the modal call returns. Nothing in this class
    // resets it.
    runtimeValidationRecovered = true;
    runtimeValidationDialog_->cancel();
    return;
  }
  UISlot* box = runtimeValidationDialog_->slot(kValidationDialogTextSlot);
  if (box == nullptr) return;
  const std::string text = startupValidationDialogText(need);
  if (box->text() != text) box->setText(text);
}

}  // namespace vk
