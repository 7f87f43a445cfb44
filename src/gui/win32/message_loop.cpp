/*
 * Drains the GUI thread's message queue in two ways: a blocking loop that runs until WM_QUIT, and
 * pumps that repeat a non-blocking pass and return to their caller. Both offer a message to
 * Win32Window::takeKey first, and one it takes is neither translated nor dispatched. Only the
 * blocking loop closes the dispatcher.
 */
#include "gui/win32/message_loop.h"

#include <windows.h>

#include <algorithm>

#include "gui/win32/win32_window.h"

namespace vk::gui::win32 {
namespace {

using Clock = std::chrono::steady_clock;

// One pass over the waiting messages: whether any was dispatched, and whether WM_QUIT came.
struct PumpPass {
  bool dispatched = false;
  bool quit = false;
};

PumpPass pumpWaiting() {
  PumpPass pass;
  MSG msg;
  while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
    if (msg.message == WM_QUIT) {
      // The peek has removed the quit; unless it is posted again, a later GetMessageW would wait
      // on instead of ending the loop with this code.
      PostQuitMessage(static_cast<int>(msg.wParam));
      pass.quit = true;
      return pass;
    }
    pass.dispatched = true;
    if (Win32Window::takeKey(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  return pass;
}

}  // namespace

int runMessageLoop(Win32UIDispatcher& dispatcher) {
  MSG msg;
  int code = 0;
  for (;;) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      code = static_cast<int>(msg.wParam);
      break;
    }
    // -1 is an error, not a message: taken as true, it would dispatch a msg that was not filled.
    if (got == -1) break;
    if (Win32Window::takeKey(msg)) continue;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  dispatcher.close();
  return code;
}

bool pumpMessagesUntilIdle(std::chrono::milliseconds bound) {
  const auto deadline = Clock::now() + bound;
  for (;;) {
    const PumpPass pass = pumpWaiting();
    if (pass.quit || !pass.dispatched) return true;
    if (Clock::now() >= deadline) return false;
  }
}

bool pumpMessagesUntil(const std::function<bool()>& condition, std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const bool quit = pumpWaiting().quit;
    if (condition()) return true;
    // Rounded up, so 0.4 ms left still waits 1 ms instead of ending early.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now());
    if (quit || left.count() <= 0) return condition();
    // Wakes for any message; the slice bounds a wait for a condition that another thread
    // changes without sending one.
    const auto slice = std::min<long long>(left.count(), 20);
    MsgWaitForMultipleObjectsEx(0, nullptr, static_cast<DWORD>(slice), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
  }
}

}  // namespace vk::gui::win32
