// The GUI role of the process: the single-instance guard first, then the window until its
// message loop ends. The process then ends at once with exit code 0: background threads are
// not awaited, and no static destructor runs under them.
#pragma once

namespace vk::gui {

[[noreturn]] void runGUIProcess();

}  // namespace vk::gui
