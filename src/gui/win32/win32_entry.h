// The GUI role of the process on Windows: the single-instance guard first (a second copy
// brings the running window to the front and ends), then the window until its message loop
// ends. The process then ends at once with exit code 0: background threads are not awaited,
// and no static destructor runs under them.
#pragma once

namespace vk::gui::win32 {

[[noreturn]] void runGUIProcess();

}  // namespace vk::gui::win32
