/*
 * Supplies runGUI by handing the process to the Win32 window.
 */
#include "app/pending_roles.h"
#include "gui/win32/win32_entry.h"

namespace vk {

int runGUI() { gui::win32::runGUIProcess(); }

}  // namespace vk
