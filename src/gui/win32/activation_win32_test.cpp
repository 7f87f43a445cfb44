/*
 * Checks activation on real windows, once through the whole single-instance path and once by a
 * direct call. In the first test one guard holds the instance and listens, a second guard on
 * another thread is refused and signals, and the listener's callback hands the raising of the
 * window to the GUI thread. The test thread is that GUI thread, so the queued call waits until it
 * pumps messages.
 */
#include "gui/win32/activation_win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "gui/win32/message_loop.h"
#include "gui/win32/test_window_win32.h"
#include "gui/win32/ui_dispatcher_win32.h"
#include "guiviews/framework/single_instance.h"
#include "platform/session_objects.h"

namespace vk::gui::win32 {
namespace {

using namespace std::chrono_literals;
using testing::TestWindow;

// The system's session objects under names of this test process, so that no GUI running in the
// prefix meets them.
class TestSessionObjects final : public platform::SessionObjects {
 public:
  Result<platform::CreatedMutex> createMutex(const std::string& name) override { return real_.createMutex(own(name)); }
  std::uint32_t waitMutex(platform::ObjectHandle mutex, std::uint32_t ms) override {
    return real_.waitMutex(mutex, ms);
  }
  void releaseMutex(platform::ObjectHandle mutex) override { real_.releaseMutex(mutex); }
  void closeMutex(platform::ObjectHandle mutex) override { real_.closeMutex(mutex); }
  Result<platform::ObjectHandle> createEvent(const std::string& name) override { return real_.createEvent(own(name)); }
  bool signalEvent(const std::string& name) override { return real_.signalEvent(own(name)); }
  std::uint32_t waitEvent(platform::ObjectHandle event) override { return real_.waitEvent(event); }
  void closeEvent(platform::ObjectHandle event) override { real_.closeEvent(event); }

 private:
  // Gives creator and signaller in this process the same name: "x" in process 1234 becomes
  // "x_test1234". Calls that take a handle need no mapping.
  static std::string own(const std::string& name) { return name + "_test" + std::to_string(GetCurrentProcessId()); }
  platform::SessionObjects& real_ = platform::systemSessionObjects();
};

// A minimized window still counts as visible to IsWindowVisible, hence the separate IsIconic
// check.
bool inFront(HWND window) { return IsWindowVisible(window) && !IsIconic(window) && GetForegroundWindow() == window; }

TEST(Activation, ASecondCopysSignalBringsTheMinimizedWindowBack) {
  ASSERT_TRUE(pumpMessagesUntilIdle());
  TestWindow w;
  auto dispatcher = Win32UIDispatcher::create();
  ASSERT_TRUE(dispatcher.has_value());
  GUIDispatch dispatch;
  dispatch.attachMainWindow(**dispatcher);
  dispatch.setGUIThread(std::this_thread::get_id());

  TestSessionObjects objects;
  std::atomic<int> boxes{0};
  const SingleInstanceHooks hooks{.messageBox = [&boxes](const std::string&, MessageIcon) { ++boxes; },
                                  .writeStdout = [](const std::string&) {},
                                  .startThread = nullptr};
  SingleInstanceGuard running(objects, 1, hooks);
  ASSERT_TRUE(running.acquireSingleInstanceForGUI({}));
  ASSERT_TRUE(running.hasActivationEvent());
  running.startSingleInstanceActivationListener([&dispatch, window = w.window] {
    dispatch.runOnUI([&dispatch, window] {
      // guiExiting is read when the GUI thread reaches the queued call, not when the signal
      // arrives.
      if (!dispatch.guiExiting.load()) bringWindowToFront(window);
    });
  });

  ShowWindow(w.window, SW_MINIMIZE);
  ASSERT_TRUE(pumpMessagesUntil([&] { return IsIconic(w.window) != FALSE; }, 20s));

  // The second copy, on a thread of its own as in a process of its own: it passes its right to
  // the foreground on, finds the GUI running and signals it.
  std::atomic<int> secondAcquired{-1};
  // A Windows mutex is owned by a thread and its owner can take it again, so a second guard on
  // this thread could succeed where another process would be refused.
  std::thread second([&] {
    allowRunningCopyToTakeForeground();
    SingleInstanceGuard copy(objects, 1, hooks);
    secondAcquired = copy.acquireSingleInstanceForGUI({}) ? 1 : 0;
  });
  // Once joined, the second copy's result is final, but the window may still be minimized: the
  // queued activation runs in the pumping wait below.
  second.join();
  EXPECT_EQ(secondAcquired.load(), 0);
  EXPECT_EQ(boxes.load(), 0);
  EXPECT_TRUE(pumpMessagesUntil([&] { return inFront(w.window); }, 20s));
  running.releaseSingleInstance();
}

TEST(Activation, AHiddenWindowBehindAnotherIsShownInFront) {
  ASSERT_TRUE(pumpMessagesUntilIdle());
  TestWindow first;
  ShowWindow(first.window, SW_HIDE);
  TestWindow other;
  SetForegroundWindow(other.window);
  // Until the other window holds the foreground, the call below would have nothing to take it
  // from.
  ASSERT_TRUE(pumpMessagesUntil([&] { return GetForegroundWindow() == other.window; }, 20s));
  EXPECT_TRUE(bringWindowToFront(first.window));
  EXPECT_TRUE(pumpMessagesUntil([&] { return inFront(first.window); }, 20s));
  EXPECT_FALSE(bringWindowToFront(nullptr));
}

}  // namespace
}  // namespace vk::gui::win32
