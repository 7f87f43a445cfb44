/*
 * Builds the repair offer as a toolkit-neutral node tree, runs it through the prompts and reduces
 * the answer to yes or no. The kind changes the wording and the accepting button's label but not
 * its action, so a yes does not say which repair was meant: the caller has to remember the kind it
 * passed. A closed, refused or failed dialog all come back as false.
 */
#include "guiviews/simple_mode/simple_mode_repair_dialog.h"

#include "base/format.h"
#include "core/app_log.h"

namespace vk {

std::string simpleRepairText(const std::vector<std::string>& reasons, SimpleRepairKind kind) {
  const bool restore = kind == SimpleRepairKind::restore;
  std::string text = restore ? "DNS-Прокси остановлен, но остановка ждёт восстановления исходных DNS Windows; до тех "
                               "пор прокси отвечает на запросы без маршрутизации:\r\n\r\n"
                             : "Проверка обнаружила изменения или неисправности, которые можно попытаться исправить "
                               "автоматическим запуском:\r\n\r\n";
  // The reason "DNS-Прокси выключен" becomes "• DNS-Прокси выключен" with CR LF. The closing text
  // begins with a CR LF of its own, which leaves a blank line after the list.
  for (const std::string& reason : reasons) text += "• " + reason + "\r\n";
  text += restore ? "\r\nНажмите «Повторить восстановление». Программа ещё раз вернёт исходные DNS Windows; "
                    "маршрутизация останется выключенной."
                  : "\r\nНажмите «Запустить исправление». Программа сохранит текущие настройки и выполнит "
                    "необходимые действия по шагам.";
  return text;
}

// The report box alone stretches and takes the spare height, and the leading spacer pushes both
// buttons to the end of the row.
UINode simpleRepairDialogDescription(const std::vector<std::string>& reasons, SimpleRepairKind kind) {
  // A fixed size: the text box scrolls instead.
  UINode dialog = uiFixedDialog(kSimpleRepairDialogTitle, 590, 340, 10);
  dialog.children = {
      uiLabel("Требуются исправления").boldAt(11),
      uiReportBox(simpleRepairText(reasons, kind)).stretchBy(1),
      uiRow(8, {uiSpacer(),
                uiButton(kind == SimpleRepairKind::restore ? kSimpleRestoreAcceptText : kSimpleRepairAcceptText)
                    .on(kSimpleRepairAccept)
                    .minW(175)
                    .byDefault(),
                uiButton(kSimpleRepairCloseText).on(kSimpleRepairClose).minW(90)})
          .noTrailingSpacer(),
  };
  return dialog;
}

void logSimpleRepairDialogFailure(const std::function<void(const std::string&)>& log, const std::string& error) {
  const std::string line = sformat("Не удалось показать предложение исправления после проверки: %s", error);
  if (log) {
    log(line);
  } else {
    writeAppLogLine(line);
  }
}

bool showSimpleRepairDialog(UIPrompts& prompts, const std::vector<std::string>& reasons,
                            const std::function<void(const std::string&)>& log, SimpleRepairKind kind) {
  if (reasons.empty()) return false;
  auto answer = prompts.runDialog(simpleRepairDialogDescription(reasons, kind));
  // An error means the dialog could not be shown; it is logged here because the caller sees only
  // false.
  if (!answer) {
    logSimpleRepairDialogFailure(log, answer.error().message());
    return false;
  }
  // An empty answer, as when the dialog is dismissed without a button, differs from the action and
  // so is a refusal.
  return *answer == kSimpleRepairAccept;
}

}  // namespace vk
