// The pollers' ticker on a fake delay: one tick per interval while active, a single ticker
// after a stop and a start between two ticks, and no tick once it is gone.
#include "guiviews/framework/gui_poll_ticker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>

#include "support/manual_ui.h"

namespace vk {
namespace {

using namespace std::chrono_literals;

TEST(GUIPollTicker, TicksEveryIntervalWhileActive) {
  testing::ManualUI ui;
  GUIPollTicker ticker(ui, 1200ms);
  std::atomic<int> ticks{0};
  EXPECT_FALSE(ticker.active());
  EXPECT_TRUE(ticker.start([&] { ++ticks; }));
  EXPECT_FALSE(ticker.start([&] { ticks += 100; }));  // ticks already
  EXPECT_TRUE(ticker.active());
  EXPECT_EQ(ticks.load(), 0);  // the first tick is one interval away
  ui.advance(1199ms);
  EXPECT_EQ(ticks.load(), 0);
  ui.advance(1ms);
  EXPECT_EQ(ticks.load(), 1);
  ui.advance(3600ms);
  EXPECT_EQ(ticks.load(), 4);
  EXPECT_EQ(ui.pendingTimers(), 1u);

  ticker.stop();
  EXPECT_FALSE(ticker.active());
  ui.advance(1200ms);
  EXPECT_EQ(ticks.load(), 4);
  EXPECT_EQ(ui.pendingTimers(), 0u);
}

TEST(GUIPollTicker, AStartBetweenTwoTicksMakesOneTickerOnly) {
  testing::ManualUI ui;
  GUIPollTicker ticker(ui, 1000ms);
  std::atomic<int> first{0}, second{0};
  ASSERT_TRUE(ticker.start([&] { ++first; }));
  ui.advance(500ms);
  ticker.stop();
  ASSERT_TRUE(ticker.start([&] { ++second; }));
  ui.advance(500ms);  // the old ticker's tick ends it
  EXPECT_EQ(first.load(), 0);
  EXPECT_EQ(second.load(), 0);
  ui.advance(500ms);
  EXPECT_EQ(second.load(), 1);
  ui.advance(3000ms);
  EXPECT_EQ(first.load(), 0);
  EXPECT_EQ(second.load(), 4);
  EXPECT_EQ(ui.pendingTimers(), 1u);
}

TEST(GUIPollTicker, AStopInsideATickEndsTheTicks) {
  testing::ManualUI ui;
  GUIPollTicker ticker(ui, 100ms);
  int ticks = 0;
  ticker.start([&] {
    if (++ticks == 2) ticker.stop();
  });
  ui.advance(1000ms);
  EXPECT_EQ(ticks, 2);
  EXPECT_EQ(ui.pendingTimers(), 0u);
}

TEST(GUIPollTicker, NoTickOnceTheTickerIsGone) {
  testing::ManualUI ui;
  std::atomic<int> ticks{0};
  auto ticker = std::make_unique<GUIPollTicker>(ui, 100ms);
  ticker->start([&] { ++ticks; });
  ticker.reset();
  ui.advance(1000ms);
  EXPECT_EQ(ticks.load(), 0);
  EXPECT_EQ(ui.pendingTimers(), 0u);
}

}  // namespace
}  // namespace vk
