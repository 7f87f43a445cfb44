/*
 * Turns a status snapshot into one question about updating the service's file and, on Yes, starts
 * that update. A snapshot first passes a chain of tests that change nothing here; the first to
 * fail ends the call, so a later snapshot can still qualify. Only then is the once-flag taken, the
 * finding logged and the question shown. The window's state comes through the callables in the
 * deps, while the privileged actions supply the log and run the update.
 */
#include "guiviews/status/service_file_offer.h"

#include <utility>

#include "base/format.h"
#include "guiviews/framework/ui_setters.h"

namespace vk {

ServiceFileOfferDeps liveServiceFileOfferDeps(GUIShellState& shell, const UISlots& slots, UIPrompts& prompts,
                                              std::function<bool()> mainWindowVisible,
                                              std::function<bool()> trayIconExists,
                                              std::function<bool()> startupValidationPending) {
  // The lambdas hold references to the shell and the slots, and the prompts are kept by address,
  // so all three must outlive the returned deps.
  return {.mainWindowExists = [&shell] { return shell.dispatch.mainWindowExists(); },
          .mainWindowVisible = std::move(mainWindowVisible),
          .trayIconExists = std::move(trayIconExists),
          .startupValidationPending = std::move(startupValidationPending),
          .prompts = &prompts,
          .setServiceFileLabel =
              [&shell, &slots](const std::string& text) {
                setLabelText(shell.dispatch, slots.slot("serviceFileLabel"), text);
              }};
}

std::string serviceFileUpdateQuestion(const ServiceFileStatus& file) {
  return sformat(
      "Файл Windows-службы отличается от текущей версии программы.\r\n\r\nВерсия GUI: %s\r\nФайл службы: "
      "%s\r\nЗапущенная служба: %s\r\n\r\nОбновить файл службы сейчас?\r\nЕсли служба запущена, она будет "
      "остановлена, обновлена и снова запущена. Windows запросит права администратора.",
      file.CurrentBuild, file.ServiceFileBuild, file.ServiceAPIBuild);
}

ServiceFileOffer::ServiceFileOffer(ServiceFileOfferDeps deps, PrivilegedServiceActions& actions)
    : deps_(std::move(deps)), actions_(actions) {}

void ServiceFileOffer::maybeOfferServiceFileUpdate(const GUIStatusSnapshot& snapshot) {
  if (!deps_.mainWindowExists()) return;
  if (!snapshot.ServiceInfo.Installed || !snapshot.ServiceFile.UpdateNeeded) return;
  if (deps_.startupValidationPending()) return;
  // A hidden window holds the offer back only while a tray icon exists; hidden without one, it is
  // still asked.
  if (!deps_.mainWindowVisible() && deps_.trayIconExists()) return;
  if (!actions_.pendingAction().empty()) return;
  bool expected = false;
  // The exchange succeeds once and comes before the question, so a snapshot arriving while the
  // question is open, or after a No, returns here.
  if (!serviceFileUpdateOffered.compare_exchange_strong(expected, true)) return;

  const ServiceFileStatus& file = snapshot.ServiceFile;
  const auto& log = actions_.deps().log;
  log(sformat("Обнаружена устаревшая версия файла службы: gui=%s file=%s api=%s", file.CurrentBuild,
              file.ServiceFileBuild, file.ServiceAPIBuild));
  // Without prompts the answer counts as No, yet the flag stays taken.
  const bool yes =
      deps_.prompts != nullptr &&
      deps_.prompts->askYesNo("Требуется обновление службы", serviceFileUpdateQuestion(file), MessageIcon::warning);
  if (!yes) {
    log("Обновление файла службы отложено пользователем. Действие доступно на вкладке «Служба» → «Обн. файл».");
    return;
  }
  log("Пользователь подтвердил обновление файла службы.");
  deps_.setServiceFileLabel("Service file: запуск обновления…");
  actions_.updateServiceFileFromGUI();
}

}  // namespace vk
