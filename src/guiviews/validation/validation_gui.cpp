#include "guiviews/validation/validation_gui.h"

namespace vk {
namespace {

std::function<int()> userActionsOf(GUITasks* tasks) {
  return [tasks] { return tasks ? tasks->userActions() : 0; };
}

}  // namespace

GUIValidation::GUIValidation(GUIValidationDeps deps)
    : tasks_(deps.controlCheck.tasks),
      initializeGUIPersonalOnline_(deps.initializeGUIPersonalOnline),
      markServiceFileUpdateOffered_(deps.markServiceFileUpdateOffered),
      dialogs({.shell = deps.shell, .prompts = deps.prompts, .log = deps.log}),
      check(deps.controlCheck),
      tray({.shell = deps.shell, .flow = *this}, state),
      prompts({.dispatch = deps.dispatch,
               .delays = deps.delays,
               .clock = deps.clock,
               .trayStart = deps.trayStart,
               .serviceActionStart = deps.serviceActionStart,
               .queries = deps.queries,
               .mainWindowExists = deps.mainWindowExists,
               .mainWindowVisible = deps.mainWindowVisible,
               .trayIconExists = [&shell = deps.shell] { return shell.trayIcon() != nullptr; },
               .busyTasks = userActionsOf(deps.controlCheck.tasks),
               .log = deps.log,
               .notifyTrayValidation = [this](const StartupValidationNeed& need) { tray.notifyTrayValidation(need); },
               .initializeGUIPersonalOnline = deps.initializeGUIPersonalOnline,
               .markServiceFileUpdateOffered = deps.markServiceFileUpdateOffered,
               .runStartupValidationFromGUI =
                   [this](const StartupValidationNeed& need) { check.runStartupValidationFromGUI(need); }},
              state, dialogs) {}

}  // namespace vk
