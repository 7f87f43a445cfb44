/*
 * Supplies runGUI by handing the process to the Qt window.
 */
#include "app/pending_roles.h"
#include "gui/qt/gui_entry.h"

namespace vk {

int runGUI() { gui::runGUIProcess(); }

}  // namespace vk
