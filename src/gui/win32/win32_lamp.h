// The status lamp as a small window class of its own, painted double-buffered with GDI from a
// level cell that the lamp window owns.
#pragma once

#include <windows.h>

#include <atomic>

namespace vk::gui::win32 {

// The class name, registered on the first call. A new lamp's level is 0.
const wchar_t* lampClass();
// Stores the level the lamp paints and repaints it.
void setLampWindowLevel(HWND lamp, int level);
// The level the lamp paints; 0 for a window that is no lamp.
int lampWindowLevel(HWND lamp);

using LampBrushMaker = HBRUSH(WINAPI*)(COLORREF);

// Paints one lamp into dc for the rectangle the lamp paints: its border, fill and white
// highlight in the colours of the level read once from the cell. When a brush cannot be made,
// the brushes made so far are deleted and nothing is drawn: false.
bool paintStatusLamp(HDC dc, const RECT& rect, const std::atomic<int>& level,
                     LampBrushMaker makeBrush = &CreateSolidBrush);

}  // namespace vk::gui::win32
