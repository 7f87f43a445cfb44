// The GUI thread's message loop, and the pumps that tests drive a window with.
#pragma once

#include <chrono>
#include <functional>

#include "gui/win32/ui_dispatcher_win32.h"

namespace vk::gui::win32 {

// Dispatches the thread's messages until WM_QUIT, then closes the dispatcher, so nothing
// posted from then on runs. Returns the code given to PostQuitMessage.
int runMessageLoop(Win32UIDispatcher& dispatcher);

// Dispatches every message waiting for this thread (posted functions included) until none is
// left; false when messages still came after `bound`. A WM_QUIT met on the way is put back
// for the real loop and ends the pump.
bool pumpMessagesUntilIdle(std::chrono::milliseconds bound = std::chrono::seconds(10));

// Dispatches messages as they arrive until the condition holds or the time-out passes;
// returns the condition's last value.
bool pumpMessagesUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout);

}  // namespace vk::gui::win32
