/*
 * Builds the fixed-size password dialog and runs it modally, handing back what was typed. The two
 * button handlers share `open`, set once the dialog exists, and `out`, which only the confirming
 * handler fills. Both buttons close through cancel(), so the answer is read from `out` and not
 * from how the dialog ended.
 */
#include "guiviews/rules/common_rules_password_prompt.h"

#include "base/text.h"

namespace vk {
namespace {

constexpr const char* kPasswordLogin = "login";
constexpr const char* kPasswordCancel = "cancel";

}  // namespace

UINode commonRulesPasswordDescription() {
  UINode dialog = uiFixedDialog(kCommonRulesPasswordTitle, 430, 165, 8);
  dialog.children = {
      uiLabel("Введите административный пароль. Проверка выполняется сервером."),
      uiLineEdit().named(kCommonRulesPasswordSlot).masked(),
      uiVSpacer(),
      uiRow(8, {uiSpacer(), uiButton("Войти").on(kPasswordLogin).minW(95).byDefault(),
                uiButton("Отмена").on(kPasswordCancel).minW(95)})
          .noTrailingSpacer(),
  };
  return dialog;
}

CommonRulesPassword promptCommonRulesPassword(UIPrompts& prompts) {
  CommonRulesPassword out;
  UIOpenDialog* open = nullptr;
  const auto field = [&open]() -> UISlot* { return open ? open->slot(kCommonRulesPasswordSlot) : nullptr; };
  const UIDialogActions inPlace = {
      {kPasswordLogin,
       [&] {
         UISlot* edit = field();
         if (edit == nullptr) return;
         std::string typed = edit->text();
         // Trimming only decides whether the text is blank; " secret " passes and keeps its
         // spaces.
         if (trimSpace(typed).empty()) {
           prompts.messageBox(kCommonRulesPasswordTitle, "Введите пароль.", MessageIcon::information);
           edit->focus();
           return;
         }
         out = {std::move(typed), true};
         edit->setText("");
         open->cancel();
       }},
      {kPasswordCancel,
       [&] {
         if (UISlot* edit = field()) edit->setText("");
         if (open) open->cancel();
       }},
  };
  Result<std::string> ended = prompts.runOpenDialog(
      commonRulesPasswordDescription(), [&open](UIOpenDialog& o) { open = &o; }, inPlace);
  // Esc or a dialog that failed to open leaves confirmed false, so the caller gets an empty
  // password.
  if (!ended || !out.confirmed) return {};
  return out;
}

}  // namespace vk
