/*
 * Drives GUIDispatch with a hand-run queue: posted work stays put until a test calls runPosted,
 * which makes the moments before and after delivery observable. The fixture records the test's own
 * thread as the GUI thread, so direct calls take the inline path and calls from other threads are
 * posted. Most tests log into a shared list and compare its order. The modal test adds prompts
 * that run the queue while a box is open.
 */
#include "guiviews/framework/ui_dispatch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <vector>

#include "guiviews/framework/serial_prompts.h"
#include "support/manual_ui.h"

namespace vk {
namespace {

using testing::fromBackground;
using testing::ManualUI;

struct DispatchFixture : ::testing::Test {
  void SetUp() override {
    dispatch.attachMainWindow(ui);
    dispatch.setGUIThread(std::this_thread::get_id());
  }
  // Declared before dispatch, which keeps a pointer to it, so it is destroyed after dispatch.
  ManualUI ui;
  GUIDispatch dispatch;
  std::vector<std::string> ran;
};

TEST_F(DispatchFixture, LatestWinsRunsOnlyTheNewestPostOfAKeyOnce) {
  // Only the address serves as the key; the value is never used.
  int label = 0;
  fromBackground([&] {
    dispatch.runLatestOnUI(&label, [&] { ran.push_back("first"); });
    dispatch.runLatestOnUI(&label, [&] { ran.push_back("second"); });
    dispatch.runLatestOnUI(std::string("gui-status"), [&] { ran.push_back("status"); });
  });
  EXPECT_TRUE(ran.empty());
  ui.runPosted();
  // "second" replaced "first" inside the runner already queued, while the text key has a runner of
  // its own.
  EXPECT_EQ(ran, (std::vector<std::string>{"second", "status"}));
  EXPECT_EQ(ui.runPosted(), 0);
}

TEST_F(DispatchFixture, OnTheGUIThreadAPendingPostIsCancelledAndTheNewFunctionRunsAtOnce) {
  int label = 0;
  fromBackground([&] { dispatch.runLatestOnUI(&label, [&] { ran.push_back("pending"); }); });
  // This removes the pending entry but not its queued runner, which finds nothing to do when the
  // queue runs below.
  dispatch.runLatestOnUI(&label, [&] { ran.push_back("now"); });
  EXPECT_EQ(ran, (std::vector<std::string>{"now"}));
  ui.runPosted();
  EXPECT_EQ(ran, (std::vector<std::string>{"now"}));
  // The key is free again: a later post gets a runner of its own.
  fromBackground([&] { dispatch.runLatestOnUI(&label, [&] { ran.push_back("later"); }); });
  ui.runPosted();
  EXPECT_EQ(ran, (std::vector<std::string>{"now", "later"}));
}

TEST_F(DispatchFixture, NothingLatestWinsRunsOnceExitIsRequested) {
  int label = 0;
  fromBackground([&] { dispatch.runLatestOnUI(&label, [&] { ran.push_back("pending"); }); });
  // Set between the posts to cover three paths: work already queued, a later post from another
  // thread, and a direct call on the GUI thread.
  dispatch.guiExiting = true;
  fromBackground([&] { dispatch.runLatestOnUI(&label, [&] { ran.push_back("after"); }); });
  dispatch.runLatestOnUI(&label, [&] { ran.push_back("on gui thread"); });
  ui.runPosted();
  EXPECT_TRUE(ran.empty());
  // Plain posts are not affected by the flag.
  fromBackground([&] { dispatch.runOnUI([&] { ran.push_back("plain"); }); });
  ui.runPosted();
  EXPECT_EQ(ran, (std::vector<std::string>{"plain"}));
}

TEST_F(DispatchFixture, PostedFunctionsRunInPostingOrder) {
  int a = 0, b = 0;
  fromBackground([&] {
    dispatch.runOnUI([&] { ran.push_back("1"); });
    dispatch.runLatestOnUI(&a, [&] { ran.push_back("2"); });
    dispatch.runOnUI([&] { ran.push_back("3"); });
    dispatch.runLatestOnUI(&b, [&] { ran.push_back("4"); });
    dispatch.runLatestOnUI(&a, [&] { ran.push_back("2'"); });
  });
  ui.runPosted();
  // "2'" runs second although it was posted last, because it took over the runner queued for "2".
  EXPECT_EQ(ran, (std::vector<std::string>{"1", "2'", "3", "4"}));
}

TEST(GUIDispatchTest, BeforeTheWindowExistsEveryRunnerCallsAtOnceOnTheCallingThread) {
  GUIDispatch dispatch;
  // The GUI thread is known but no dispatcher is attached, and offGUIThread needs both before
  // anything is posted.
  dispatch.setGUIThread(std::this_thread::get_id());
  int label = 0;
  std::vector<std::thread::id> where;
  std::thread::id background;
  fromBackground([&] {
    background = std::this_thread::get_id();
    dispatch.runOnUI([&] { where.push_back(std::this_thread::get_id()); });
    dispatch.runOnUISync([&] { where.push_back(std::this_thread::get_id()); });
    dispatch.runLatestOnUI(&label, [&] { where.push_back(std::this_thread::get_id()); });
  });
  EXPECT_EQ(where, (std::vector<std::thread::id>(3, background)));
  EXPECT_FALSE(dispatch.offGUIThread());
}

TEST_F(DispatchFixture, RunOnUISyncOnTheGUIThreadRunsInlineAndElsewhereWaitsForTheGUIThread) {
  bool inline_ = false;
  dispatch.runOnUISync([&] { inline_ = true; });
  EXPECT_TRUE(inline_);
  EXPECT_EQ(ui.pendingPosts(), 0u);

  std::atomic<bool> returned{false};
  std::thread::id ranOn;
  // Needs a thread that the test does not wait for yet, since the call blocks until this thread
  // runs the queue.
  std::thread caller([&] {
    dispatch.runOnUISync([&] { ranOn = std::this_thread::get_id(); });
    returned = true;
  });
  while (ui.pendingPosts() == 0) std::this_thread::yield();
  // The wrapper is queued but has not run, so the caller must still be waiting.
  EXPECT_FALSE(returned.load());
  ui.runPosted();
  // Joining first also makes it sound to read ranOn, which is not atomic.
  caller.join();
  EXPECT_TRUE(returned.load());
  EXPECT_EQ(ranOn, std::this_thread::get_id());
}

TEST_F(DispatchFixture, AnExceptionOfASyncFunctionReachesTheWaitingCaller) {
  std::string caught;
  std::thread caller([&] {
    try {
      dispatch.runOnUISync([] { throw std::runtime_error("boom"); });
    } catch (const std::exception& e) {
      caught = e.what();
    }
  });
  while (ui.pendingPosts() == 0) std::this_thread::yield();
  // The wrapper catches the exception on this thread and stores it in the promise, so it surfaces
  // in the caller and not here.
  ui.runPosted();
  caller.join();
  EXPECT_EQ(caught, "boom");
}

// Prompts whose every box runs the GUI thread's posted work while it is open, as a toolkit's
// modal loop does, and keep what was open when.
class ModalLoopPrompts final : public UIPrompts {
 public:
  ModalLoopPrompts(ManualUI& ui, std::vector<std::string>& events) : ui_(ui), events_(events) {}
  void messageBox(const std::string& title, const std::string&, MessageIcon) override { modal(title); }
  bool askYesNo(const std::string& title, const std::string&, MessageIcon) override {
    modal(title);
    return true;
  }
  Result<std::string> runDialog(const UINode&) override {
    modal("dialog");
    return std::string();
  }
  Result<std::string> chooseOpenFile(const std::string&, const std::string&) override { return std::string(); }
  int deepest = 0;

 private:
  void modal(const std::string& title) {
    // Records the greatest nesting: a box opened from the queue run below, while this one is open,
    // would raise it to 2.
    deepest = std::max(deepest, ++open_);
    events_.push_back("open " + title);
    ui_.runPosted();
    events_.push_back("close " + title);
    --open_;
  }
  ManualUI& ui_;
  std::vector<std::string>& events_;
  int open_ = 0;
};

// The update offer posted while the check offer is open waits for it; work that is no question
// (a label) still runs inside the open box; a background caller waits for its answer.
TEST_F(DispatchFixture, OneModalQuestionAtATime) {
  ModalLoopPrompts modal(ui, ran);
  // ModalLoopPrompts never reports to the dispatch, so the questions go through the wrapper that
  // is given both.
  SerialPrompts prompts(modal, dispatch);
  std::atomic<bool> answered{false};
  fromBackground([&] {
    dispatch.askOnUI([&] { prompts.askYesNo("check", "", MessageIcon::warning); });
    dispatch.runOnUI([&] { ran.push_back("label"); });
    dispatch.askOnUI([&] { prompts.askYesNo("update", "", MessageIcon::information); });
  });
  // On its own thread because askOnUISync returns only after the box has closed.
  std::thread waiting([&] {
    dispatch.askOnUISync([&] { prompts.messageBox("error", "", MessageIcon::error); });
    answered = true;
  });
  while (ui.pendingPosts() < 4) std::this_thread::yield();
  EXPECT_FALSE(answered.load());
  // "check" opens and its inner queue run logs the label, while the other two questions find a
  // modal open and line up. Each close then posts the step that asks the next, so this one call
  // has to work through posts added while it runs.
  ui.runPosted();
  waiting.join();
  EXPECT_TRUE(answered.load());
  EXPECT_EQ(modal.deepest, 1);
  EXPECT_EQ(ran, (std::vector<std::string>{"open check", "label", "close check", "open update", "close update",
                                           "open error", "close error"}));
}

TEST_F(DispatchFixture, NullFunctionsAreIgnored) {
  int label = 0;
  fromBackground([&] {
    dispatch.runOnUI(nullptr);
    dispatch.runOnUISync(nullptr);
    dispatch.runLatestOnUI(&label, nullptr);
  });
  // Null is rejected before the posting step, so not even an empty wrapper reaches the queue.
  EXPECT_EQ(ui.postCount(), 0);
}

TEST_F(DispatchFixture, ManyThreadsPostingOneKeyLeaveOneRunnerAndTheLastValue) {
  int label = 0;
  std::atomic<int> applied{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < 8; ++t) {
    writers.emplace_back([&] {
      // 8 threads make 1600 posts in total. The first creates the runner and the others only
      // replace its function, as nothing runs the queue meanwhile.
      for (int i = 0; i < 200; ++i) dispatch.runLatestOnUI(&label, [&] { applied.fetch_add(1); });
    });
  }
  // All writers must finish before the queue runs; a post arriving after the runner took its entry
  // would queue a second one.
  for (auto& w : writers) w.join();
  ui.runPosted();
  EXPECT_EQ(applied.load(), 1);
}

}  // namespace
}  // namespace vk
