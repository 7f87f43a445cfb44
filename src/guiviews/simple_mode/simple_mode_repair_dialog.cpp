#include "guiviews/simple_mode/simple_mode_repair_dialog.h"

#include "base/format.h"
#include "core/app_log.h"

namespace vk {

std::string simpleRepairText(const std::vector<std::string>& reasons) {
  std::string text =
      "Проверка обнаружила изменения или неисправности, которые можно попытаться исправить автоматическим "
      "запуском:\r\n\r\n";
  for (const std::string& reason : reasons) text += "• " + reason + "\r\n";
  text +=
      "\r\nНажмите «Запустить исправление». Программа сохранит текущие настройки и выполнит необходимые действия "
      "по шагам.";
  return text;
}

UINode simpleRepairDialogDescription(const std::vector<std::string>& reasons) {
  // A fixed size: the text box scrolls instead.
  UINode dialog = uiFixedDialog(kSimpleRepairDialogTitle, 590, 340, 10);
  dialog.children = {
      uiLabel("Требуются исправления").boldAt(11),
      uiReportBox(simpleRepairText(reasons)).stretchBy(1),
      uiRow(8, {uiSpacer(), uiButton(kSimpleRepairAcceptText).on(kSimpleRepairAccept).minW(175).byDefault(),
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
                            const std::function<void(const std::string&)>& log) {
  if (reasons.empty()) return false;
  auto answer = prompts.runDialog(simpleRepairDialogDescription(reasons));
  if (!answer) {
    logSimpleRepairDialogFailure(log, answer.error().message());
    return false;
  }
  return *answer == kSimpleRepairAccept;
}

}  // namespace vk
