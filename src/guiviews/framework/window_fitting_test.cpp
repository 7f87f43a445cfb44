/*
 * Checks the fitting arithmetic and the layout plans, mostly through tables whose rows name the
 * situation and give the expected numbers. Bounds are compared in pixels and minimums in units, so
 * a row at a DPI other than 96 shows both scales at once.
 */
#include "guiviews/framework/window_fitting.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

TEST(WindowFittingTest, FitsToTheWorkAreaAtTheWindowsDPI) {
  struct Case {
    const char* name;
    WindowFitInput in;
    WindowSize minimum;
    WindowRect bounds;  // relative to the work area's origin
  };
  // At 144 DPI the scale is 1.5: the target 1120 x 690 becomes 1680 x 1035 and the margin 12, so
  // the height is cut to 1040 - 24 = 1016 and starts at y 12. In the 800 x 500 row 484 pixels of
  // height are left, which lowers the minimum from 560 to 484, while the width of 740 fits into
  // 784 and stays.
  const Case cases[] = {
      {"advanced, 1280x720 at 96 dpi, from a smaller window",
       {WindowRect{0, 0, 1280, 720}, 96, {1120, 690}, {900, 560}, FitMode::fit, {740, 680}},
       {900, 560},
       {80, 15, 1120, 690}},
      {"advanced at 144 dpi on 1920x1040",
       {WindowRect{0, 0, 1920, 1040}, 144, {1120, 690}, {900, 560}, FitMode::fit, {1110, 1020}},
       {900, 560},
       {120, 12, 1680, 1016}},
      {"simple at start on 1024x600",
       {WindowRect{0, 0, 1024, 600}, 96, {740, 680}, {720, 560}, FitMode::fit, {740, 680}},
       {720, 560},
       {142, 8, 740, 584}},
      {"small work area 800x500 lowers the minimum",
       {WindowRect{0, 0, 800, 500}, 96, {740, 680}, {720, 560}, FitMode::fit, {0, 0}},
       {720, 484},
       {30, 8, 740, 484}},
      {"fit keeps a wider current window",
       {WindowRect{0, 0, 1920, 1080}, 96, {740, 680}, {720, 560}, FitMode::fit, {1000, 700}},
       {720, 560},
       {460, 190, 1000, 700}},
      {"restore takes the target even from a wider window",
       {WindowRect{0, 0, 1920, 1080}, 96, {760, 700}, {720, 560}, FitMode::restore, {1120, 690}},
       {720, 560},
       {580, 190, 760, 700}},
      {"dpi 0 counts as 96",
       {WindowRect{0, 0, 1280, 720}, 0, {1120, 690}, {900, 560}, FitMode::fit, {0, 0}},
       {900, 560},
       {80, 15, 1120, 690}},
      {"too narrow a window is raised to the minimum",
       {WindowRect{0, 0, 1280, 720}, 96, {600, 500}, {720, 560}, FitMode::restore, {0, 0}},
       {720, 560},
       {280, 80, 720, 560}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const WindowFit fit = fitWindow(c.in);
    // An empty sizeOnly means that the bounds are the result to apply.
    EXPECT_FALSE(fit.sizeOnly);
    EXPECT_EQ(fit.minimum, c.minimum);
    EXPECT_EQ(fit.bounds, c.bounds);
  }
}

TEST(WindowFittingTest, AWorkAreaOffTheOriginMovesTheBoundsWithIt) {
  // A second monitor to the left of and above the first.
  const WindowFit fit = fitWindow({WindowRect{-1280, -200, 1280, 720}, 96, {1120, 690}, {900, 560}, FitMode::fit, {}});
  // The offsets 80 and 15 are those of the same size on a monitor at the origin: -1280 + 80 =
  // -1200 and -200 + 15 = -185.
  EXPECT_EQ(fit.bounds, (WindowRect{-1200, -185, 1120, 690}));
}

TEST(WindowFittingTest, WithoutAWorkAreaOnlyTheTargetSizeIsApplied) {
  const WindowFit fit = fitWindow({std::nullopt, 144, {1120, 690}, {900, 560}, FitMode::fit, {50, 50}});
  // An assertion rather than an expectation, because the next line dereferences the optional.
  ASSERT_TRUE(fit.sizeOnly);
  // Neither the 144 DPI nor the current 50 x 50 changes the target, even in fit mode.
  EXPECT_EQ(*fit.sizeOnly, (WindowSize{1120, 690}));
}

TEST(WindowFittingTest, MarginScalesWithDPIRoundingHalvesAway) {
  EXPECT_EQ(windowMargin(96), 8);
  EXPECT_EQ(windowMargin(144), 12);
  EXPECT_EQ(windowMargin(120), 10);
  // 8 * 102 / 96 is exactly 8.5, the case that tells rounding away from zero from truncation or
  // rounding to even.
  EXPECT_EQ(windowMargin(102), 9);  // 8.5
  EXPECT_EQ(windowMargin(-5), 8);
}

TEST(WindowFittingTest, LayoutSwitchPlans) {
  struct Case {
    const char* name;
    bool previous, advanced;
    std::optional<WindowSize> remembered;
    std::optional<WindowSize> target;
    FitMode mode;
    WindowSize minimum;
  };
  // Width and height are raised separately to the minimum, and one zero dimension is enough to
  // drop the remembered size: 0 x 600 gives no target.
  const Case cases[] = {
      {"start in the simple layout", false, false, std::nullopt, WindowSize{740, 680}, FitMode::fit, {720, 560}},
      {"to advanced", false, true, std::nullopt, WindowSize{1120, 690}, FitMode::fit, {900, 560}},
      {"advanced again", true, true, std::nullopt, WindowSize{1120, 690}, FitMode::fit, {900, 560}},
      {"back restores the remembered size",
       true,
       false,
       WindowSize{760, 700},
       WindowSize{760, 700},
       FitMode::restore,
       {720, 560}},
      {"a small remembered size is raised",
       true,
       false,
       WindowSize{700, 500},
       WindowSize{720, 560},
       FitMode::restore,
       {720, 560}},
      {"back without a remembered size leaves it",
       true,
       false,
       std::nullopt,
       std::nullopt,
       FitMode::restore,
       {720, 560}},
      {"a zero remembered size counts as none",
       true,
       false,
       WindowSize{0, 600},
       std::nullopt,
       FitMode::restore,
       {720, 560}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const LayoutFitPlan plan = layoutFitPlan(c.previous, c.advanced, c.remembered);
    EXPECT_EQ(plan.target, c.target);
    EXPECT_EQ(plan.minimum, c.minimum);
    // Without a target no fit or restore runs, so the mode is compared only when there is one.
    if (plan.target) {
      EXPECT_EQ(plan.mode, c.mode);
    }
  }
}

}  // namespace
}  // namespace vk
