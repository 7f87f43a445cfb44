// The status lamp as a small window class of its own, painted double-buffered with GDI.
#pragma once

#include <windows.h>

namespace vk::gui::win32 {

// The class name, registered on the first call.
const wchar_t* lampClass();
// Stores the level the lamp paints and repaints it.
void setLampWindowLevel(HWND lamp, int level);

}  // namespace vk::gui::win32
