// The simple check's repair offer as a description: what needs repair, one line per reason, and
// the choice between the automatic repair and closing. Each toolkit renders it through its
// prompts; the check runs it on the GUI thread and waits.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "guiviews/framework/ui_prompts.h"

namespace vk {

inline constexpr const char* kSimpleRepairDialogTitle = "Проверка завершена";
inline constexpr const char* kSimpleRepairAcceptText = "Запустить исправление";
// While a stopped proxy answers on until the Windows DNS is back, the repair is the restore.
inline constexpr const char* kSimpleRestoreAcceptText = "Повторить восстановление";
inline constexpr const char* kSimpleRepairCloseText = "Закрыть";
// The buttons' actions: what the dialog answers when each closes it.
inline constexpr const char* kSimpleRepairAccept = "runSimpleRepair";
inline constexpr const char* kSimpleRepairClose = "close";

// What the accepting button runs: the guided start, or the restore of the Windows DNS that a
// stop waits for.
enum class SimpleRepairKind { start, restore };

// The text box's lines, each ending in CR LF.
std::string simpleRepairText(const std::vector<std::string>& reasons, SimpleRepairKind kind = SimpleRepairKind::start);

UINode simpleRepairDialogDescription(const std::vector<std::string>& reasons,
                                     SimpleRepairKind kind = SimpleRepairKind::start);

// The log line of an offer that could not be shown; an empty log: the GUI log.
void logSimpleRepairDialogFailure(const std::function<void(const std::string&)>& log, const std::string& error);

// True only when the accepting button ("Запустить исправление", or "Повторить восстановление")
// closed the dialog. Without reasons nothing is shown;
// neither is it without a main window or once the GUI exits (the prompts answer nothing). A
// dialog that cannot be shown is logged and counts as a refusal. GUI thread.
bool showSimpleRepairDialog(UIPrompts& prompts, const std::vector<std::string>& reasons,
                            const std::function<void(const std::string&)>& log = nullptr,
                            SimpleRepairKind kind = SimpleRepairKind::start);

}  // namespace vk
