/*
 * Drives the log with a manual clock and a manual GUI queue, so each test decides when timers fire
 * and when posted pane writes run. A line travels from appendLine to a 75 ms timer, then to a
 * posted write, which is why the tests call advance first and runPosted after it. The cases cover
 * the line limit, bursts, a line during a flush, the echo before the pane, clearing, exit, the
 * core log and destruction.
 */
#include "guiviews/framework/gui_log.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app_log.h"
#include "core/app_paths.h"
#include "support/manual_ui.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using testing::fromBackground;
using testing::ManualUI;

// The log is declared after the dispatch and the manual UI it refers to, so it is destroyed before
// them.
struct LogFixture : ::testing::Test {
  void SetUp() override {
    dispatch.attachMainWindow(ui);
    dispatch.setGUIThread(std::this_thread::get_id());
    log.setEcho([this](const std::string& line) { echoed.push_back(line); });
  }
  void attachPane() {
    // The address of `pane` is the key for the posted writes; the counter shows how many writes
    // really ran.
    log.attachPane(&pane, [this](const std::string& text) {
      pane = text;
      ++paneWrites;
    });
  }
  // Lines come from background threads, as they do in the program.
  void logLines(int n, const std::string& prefix = "line ") {
    fromBackground([&] {
      for (int i = 0; i < n; ++i) log.appendLine(prefix + std::to_string(i) + "\r\n");
    });
  }
  ManualUI ui;
  GUIDispatch dispatch;
  GUILog log{dispatch, ui};
  std::string pane;
  int paneWrites = 0;
  std::vector<std::string> echoed;
};

TEST_F(LogFixture, TheNewest2500LinesAreKept) {
  attachPane();
  logLines(2501);
  ui.advance(75ms);
  ui.runPosted();
  const auto kept = log.lines();
  ASSERT_EQ(kept.size(), 2500u);
  EXPECT_EQ(kept.front(), "line 1\r\n");
  EXPECT_EQ(kept.back(), "line 2500\r\n");
  EXPECT_EQ(pane.rfind("line 1\r\n", 0), 0u);
  EXPECT_EQ(pane.size(), log.joined().size());
}

TEST_F(LogFixture, ABurstFlushesOnceAfter75ms) {
  attachPane();
  // Attaching the pane schedules a flush of its own. It is run off here and the counter reset, so
  // that only the burst is counted below.
  ui.runPosted();
  ui.advance(75ms);
  ui.runPosted();
  paneWrites = 0;
  logLines(300);
  // 300 lines share one timer: the first line armed it and the rest found the flush pending.
  EXPECT_EQ(ui.pendingTimers(), 1u);
  EXPECT_EQ(ui.advance(74ms), 0);
  EXPECT_EQ(ui.advance(1ms), 1);
  EXPECT_EQ(ui.advance(1s), 0);
  ui.runPosted();
  EXPECT_EQ(paneWrites, 1);
  EXPECT_EQ(pane, log.joined());
  EXPECT_TRUE(echoed.empty());
}

TEST_F(LogFixture, ALineArrivingDuringAFlushCausesExactlyOneMoreFlush) {
  attachPane();
  logLines(10);
  bool injected = false;
  // The flush has read the counter and posts the pane text; a line comes in right then.
  ui.onPost = [&] {
    // The late line's own flush posts again and comes back to this hook; the flag keeps it from
    // adding a line each time.
    if (injected) return;
    injected = true;
    log.appendLine("late\r\n");
  };
  EXPECT_EQ(ui.advance(75ms), 1);
  // The late line came while the flush was still marked pending, so it armed nothing itself. The
  // one timer here comes from the flush's comparison of the generation counter.
  EXPECT_EQ(ui.pendingTimers(), 1u);
  EXPECT_EQ(ui.advance(75ms), 1);
  EXPECT_EQ(ui.advance(1s), 0);
  ui.runPosted();
  // Both texts are posted under the same key before the queue runs, so an earlier one may be
  // replaced by the later; the final text is what matters.
  EXPECT_LE(paneWrites, 2);
  EXPECT_EQ(pane, log.joined());
  EXPECT_NE(pane.find("late\r\n"), std::string::npos);
}

TEST_F(LogFixture, LinesBeforeThePaneExistsAreEchoedAndReachThePaneWithTheFirstFlush) {
  logLines(2, "early ");
  EXPECT_EQ(echoed, (std::vector<std::string>{"early 0\r\n", "early 1\r\n"}));
  // Without a pane no flush is scheduled, so the early lines wait in memory until attachPane arms
  // the first timer.
  EXPECT_EQ(ui.pendingTimers(), 0u);
  attachPane();
  ui.advance(75ms);
  ui.runPosted();
  EXPECT_EQ(pane, "early 0\r\nearly 1\r\n");
  logLines(1, "after ");
  // The line logged after attaching is not echoed, so the count stays at two.
  EXPECT_EQ(echoed.size(), 2u);
}

TEST_F(LogFixture, ClearEmptiesThePaneAndTheKeptLinesAndTheNextLineStandsAlone) {
  attachPane();
  logLines(3);
  ui.advance(75ms);
  ui.runPosted();
  fromBackground([&] { log.clearLog(); });
  // No clock step is needed: clearing posts the empty text at once instead of waiting for the
  // delay.
  ui.runPosted();
  EXPECT_EQ(pane, "");
  EXPECT_TRUE(log.lines().empty());
  logLines(1, "new ");
  ui.advance(75ms);
  ui.runPosted();
  EXPECT_EQ(pane, "new 0\r\n");
}

TEST_F(LogFixture, NoPaneWriteAfterExitIsRequested) {
  attachPane();
  ui.advance(75ms);
  ui.runPosted();
  paneWrites = 0;
  logLines(5);
  dispatch.guiExiting = true;
  ui.advance(75ms);
  ui.runPosted();
  EXPECT_EQ(paneWrites, 0);
  // Exit stops the pane writes only; the lines are still kept.
  EXPECT_EQ(log.lines().size(), 5u);
}

// Through the core's one formatter: the file gets every line; a line break inside a message
// stays inside its line.
TEST_F(LogFixture, TheCoreLogFeedsTheBufferAndTheFile) {
  testing::TempDir dir;
  testing::ScopedEnv localAppData{"LOCALAPPDATA", dir.path()};
  setAppLogSink([this](const std::string& line) { log.appendLine(line); });
  logf("первая\nвторая %d", 2);
  logf("%s", "третья");
  // The sink captures this fixture, so it is taken back before the fixture goes.
  setAppLogSink(nullptr);
  const auto kept = log.lines();
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_EQ(kept[0].substr(0, 1), "[");
  // The text is compared from offset 11, past the prefix that opens with a bracket. The line break
  // in the message is expected as a backslash and an n.
  EXPECT_EQ(kept[0].substr(11), "первая\\nвторая 2\r\n") << "a message is one line";
  EXPECT_EQ(kept[1].substr(11), "третья\r\n");
  EXPECT_EQ(testing::readFile(appLogPath()), kept[0] + kept[1]);
}

// A window torn down right after its last line: the flush that line scheduled comes later and
// finds the log gone.
TEST(GUILogLifetime, AFlushDueAfterTheLogIsGoneDoesNothing) {
  testing::ManualUI ui;
  GUIDispatch dispatch;
  dispatch.attachMainWindow(ui);
  dispatch.setGUIThread(std::this_thread::get_id());
  int writes = 0;
  {
    GUILog log{dispatch, ui};
    log.attachPane(&writes, [&writes](const std::string&) { ++writes; });
    // Uses up the flush armed by attachPane, so the last line has to arm a new timer, which is
    // still waiting when the block ends.
    EXPECT_EQ(ui.advance(75ms), 1);
    log.appendLine("the last line\r\n");
  }
  const int before = writes;
  ui.advance(75ms);
  ui.advance(1s);
  EXPECT_EQ(writes, before);
}

}  // namespace
}  // namespace vk
