/*
 * Runs the dispatcher against the real message queue of the test's own thread, which plays the GUI
 * thread. Posted functions record themselves in the test's locals; nothing runs until the test
 * pumps messages or enters the loop, so the checks before that see the queue untouched. The cases
 * go from order across threads, through the end of the loop, to closing with work queued and
 * closing from inside a posted function. The last test covers the pump helper that the others lean
 * on.
 */
#include "gui/win32/ui_dispatcher_win32.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "gui/win32/message_loop.h"

namespace vk::gui::win32 {
namespace {

// Bounds the waits that depend on other threads, so a lost wake fails the test instead of hanging
// it.
constexpr auto kGenerous = std::chrono::seconds(20);

// Reports a failed creation with its error text and returns null; EXPECT cannot end the calling
// test, so callers assert on the pointer.
std::unique_ptr<Win32UIDispatcher> makeDispatcher() {
  auto made = Win32UIDispatcher::create();
  EXPECT_TRUE(made.has_value()) << (made ? "" : made.error().message());
  return made ? std::move(*made) : nullptr;
}

struct Ran {
  int poster;
  int seq;
  std::thread::id thread;
};

TEST(Win32UIDispatcher, FunctionsFromOtherThreadsRunOnTheGUIThreadInPostingOrder) {
  auto dispatcher = makeDispatcher();
  ASSERT_NE(dispatcher, nullptr);
  constexpr int kPosters = 3, kEach = 300;
  std::vector<Ran> ran;  // written on the GUI thread only
  std::vector<std::thread> posters;
  for (int p = 0; p < kPosters; ++p) {
    posters.emplace_back([&, p] {
      for (int i = 0; i < kEach; ++i) {
        // p and i are copied because the function runs after this iteration, and even this thread,
        // is gone.
        dispatcher->post([&ran, p, i] { ran.push_back({p, i, std::this_thread::get_id()}); });
      }
    });
  }
  // Joining before pumping cannot deadlock, as post never waits for the GUI thread. With nothing
  // pumped yet, one wake serves all 900 functions.
  for (auto& t : posters) t.join();
  ASSERT_TRUE(pumpMessagesUntil([&] { return ran.size() == kPosters * kEach; }, kGenerous));
  // The sequence number due next from each poster. Posters may interleave, so (0,0), (1,0), (0,1)
  // passes, but (0,1) before (0,0) fails.
  std::vector<int> next(kPosters, 0);
  for (const Ran& r : ran) {
    EXPECT_EQ(r.thread, std::this_thread::get_id());
    EXPECT_EQ(r.seq, next[static_cast<std::size_t>(r.poster)]++) << "poster " << r.poster;
  }
  EXPECT_EQ(dispatcher->queued(), 0u);
}

TEST(Win32UIDispatcher, FunctionsPostedOnTheGUIThreadWaitForTheLoop) {
  auto dispatcher = makeDispatcher();
  ASSERT_NE(dispatcher, nullptr);
  std::vector<int> ran;
  for (int i = 0; i < 5; ++i) dispatcher->post([&ran, i] { ran.push_back(i); });
  // Posts from inside a running batch. The batch was swapped out and the wake flag cleared
  // beforehand, so 99 goes into a fresh queue with a second wake and runs last.
  dispatcher->post([&] { dispatcher->post([&ran] { ran.push_back(99); }); });
  EXPECT_TRUE(ran.empty());
  ASSERT_TRUE(pumpMessagesUntilIdle());
  EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3, 4, 99}));
}

TEST(Win32UIDispatcher, SyncRunFromAnotherThreadWaitsForTheGUIThread) {
  auto dispatcher = makeDispatcher();
  ASSERT_NE(dispatcher, nullptr);
  GUIDispatch dispatch;
  dispatch.attachMainWindow(*dispatcher);
  dispatch.setGUIThread(std::this_thread::get_id());
  std::thread::id ranOn;
  std::atomic<bool> returned{false};
  std::thread caller([&] {
    dispatch.runOnUISync([&] { ranOn = std::this_thread::get_id(); });
    returned = true;
  });
  // The pump must come before the join: the caller is blocked until this thread runs its function,
  // so joining first would deadlock.
  ASSERT_TRUE(pumpMessagesUntil([&] { return returned.load(); }, kGenerous));
  caller.join();
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST(Win32UIDispatcher, NothingRunsOnceTheMessageLoopHasEnded) {
  auto dispatcher = makeDispatcher();
  ASSERT_NE(dispatcher, nullptr);
  std::vector<std::string> ran;
  dispatcher->post([&ran] { ran.push_back("before"); });
  dispatcher->post([&ran] {
    ran.push_back("quit");
    PostQuitMessage(7);
  });
  // Should the quit never come, the loop still ends, with another code.
  const UINT_PTR safety = SetTimer(nullptr, 0, 20000, [](HWND, UINT, UINT_PTR, DWORD) { PostQuitMessage(-1); });
  EXPECT_EQ(runMessageLoop(*dispatcher), 7);
  // A timer left alive could post its quit into the message queue of a later test.
  KillTimer(nullptr, safety);
  EXPECT_EQ(ran, (std::vector<std::string>{"before", "quit"}));
  EXPECT_TRUE(dispatcher->closed());

  // Both posts stop at the closed flag and never reach the queue, so the count below stays at two.
  dispatcher->post([&ran] { ran.push_back("from the GUI thread"); });
  std::thread([&] { dispatcher->post([&ran] { ran.push_back("from another thread"); }); }).join();
  EXPECT_EQ(dispatcher->queued(), 0u);
  ASSERT_TRUE(pumpMessagesUntilIdle());
  EXPECT_EQ(ran.size(), 2u);
}

TEST(Win32UIDispatcher, ClosingDropsWhatIsStillQueued) {
  auto dispatcher = makeDispatcher();
  ASSERT_NE(dispatcher, nullptr);
  bool ran = false;
  dispatcher->post([&ran] { ran = true; });
  EXPECT_EQ(dispatcher->queued(), 1u);
  dispatcher->close();
  EXPECT_EQ(dispatcher->queued(), 0u);
  // Its wake is still in the thread's queue; it finds no window.
  ASSERT_TRUE(pumpMessagesUntilIdle());
  EXPECT_FALSE(ran);
  // The destructor calls close() again, which returns at once because the flag is already set.
  dispatcher.reset();
  ASSERT_TRUE(pumpMessagesUntilIdle());
}

TEST(Win32UIDispatcher, AFunctionThatEndsTheLoopLeavesTheRestOfItsBatchUnrun) {
  auto dispatcher = makeDispatcher();
  ASSERT_NE(dispatcher, nullptr);
  std::vector<int> ran;
  dispatcher->post([&ran] { ran.push_back(1); });
  dispatcher->post([&] {
    ran.push_back(2);
    dispatcher->close();
  });
  // This function is already in the batch taken from the queue, so close() cannot drop it; the
  // closed() check before each call does.
  dispatcher->post([&ran] { ran.push_back(3); });
  ASSERT_TRUE(pumpMessagesUntilIdle());
  EXPECT_EQ(ran, (std::vector<int>{1, 2}));
}

TEST(MessagePump, UntilGivesUpAtItsTimeOut) {
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(pumpMessagesUntil([] { return false; }, std::chrono::milliseconds(100)));
  EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(100));
}

}  // namespace
}  // namespace vk::gui::win32
