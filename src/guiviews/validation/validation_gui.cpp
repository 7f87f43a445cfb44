/*
 * Joins the validation pieces into one object, which is itself the flow port the tray notice and
 * the prompts call back through. Those two also share one state, and the prompts use the dialogs
 * that are built before them.
 */
#include "guiviews/validation/validation_gui.h"

namespace vk {

GUIValidation::GUIValidation(GUIValidationDeps deps)
    : tasks_(deps.controlCheck.tasks),
      window_(deps.window),
      dialogs({.shell = deps.shell, .prompts = deps.prompts, .log = deps.log}),
      check(deps.controlCheck),
      tray({.shell = deps.shell, .flow = *this}, state),
      prompts({.dispatch = deps.dispatch,
               .delays = deps.delays,
               .clock = deps.clock,
               .trayStart = deps.trayStart,
               .serviceActionStart = deps.serviceActionStart,
               .queries = deps.queries,
               .shell = deps.shell,
               .flow = *this,
               .log = deps.log},
              state, dialogs) {}

}  // namespace vk
