/*
 * Checks the lamp's colours, placement and pixel rows against literal tables, so a changed
 * constant or rounding step fails a named case. The circles in the ellipse test are ones the
 * geometry test expects, apart from the empty one.
 */
#include "guiviews/framework/status_lamp.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

TEST(StatusLampTest, ColoursByLevel) {
  struct Case {
    int level;
    RGB fill, border, text;
  };
  const Case cases[] = {
      {0, {220, 35, 35}, {135, 25, 25}, {150, 25, 25}},
      {1, {95, 230, 55}, {35, 125, 25}, {20, 80, 20}},
      {2, {235, 145, 0}, {145, 85, 0}, {125, 75, 0}},
      {3, {145, 150, 158}, {90, 95, 105}, {85, 90, 100}},
      // Unknown levels paint like an error, with near-black text.
      {7, {220, 35, 35}, {135, 25, 25}, {25, 25, 25}},
      {-1, {220, 35, 35}, {135, 25, 25}, {25, 25, 25}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.level);
    EXPECT_EQ(statusLampColor(c.level), c.fill);
    EXPECT_EQ(statusLampBorderColor(c.level), c.border);
    EXPECT_EQ(statusLabelTextColor(c.level), c.text);
  }
}

TEST(StatusLampTest, GeometryCentresHorizontallyFromTwoPixelsBelowTheTop) {
  struct Case {
    int x, y, w, h;
    int d;
    LampEllipse border, fill, highlight;
  };
  // For 20 x 18 the shorter side gives d = 18 - 4 = 14, left = (20 - 14) / 2 = 3 and a highlight
  // of 14 / 3 = 4. The empty rectangle at (5, 7) falls back to 14, so d = 10 and left = 5 - 5 = 0.
  const Case cases[] = {
      {0, 0, 16, 16, 12, {2, 2, 12}, {3, 3, 10}, {6, 5, 4}},
      {0, 0, 20, 18, 14, {3, 2, 14}, {4, 3, 12}, {7, 5, 4}},
      {0, 0, 8, 8, 10, {-1, 2, 10}, {0, 3, 8}, {3, 5, 3}},
      {5, 7, 0, 0, 10, {0, 9, 10}, {1, 10, 8}, {4, 12, 3}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h);
    const LampGeometry g = statusLampGeometry(c.x, c.y, c.w, c.h);
    EXPECT_EQ(g.diameter, c.d);
    EXPECT_EQ(g.border, c.border);
    EXPECT_EQ(g.fill, c.fill);
    EXPECT_EQ(g.highlight, c.highlight);
  }
}

TEST(StatusLampTest, EllipseRowsFillThePixelsWhoseCentreLiesInside) {
  struct Case {
    LampEllipse e;
    std::vector<LampRow> rows;
  };
  // Size 3 fills its whole square, since a corner pixel's centre is 1.41 from the middle and the
  // radius is 1.5.
  const Case cases[] = {
      {{7, 5, 4}, {{5, 8, 2}, {6, 7, 4}, {7, 7, 4}, {8, 8, 2}}},
      {{3, 5, 3}, {{5, 3, 3}, {6, 3, 3}, {7, 3, 3}}},
      {{-1, 2, 10},
       {{2, 2, 4},
        {3, 0, 8},
        {4, 0, 8},
        {5, -1, 10},
        {6, -1, 10},
        {7, -1, 10},
        {8, -1, 10},
        {9, 0, 8},
        {10, 0, 8},
        {11, 2, 4}}},
      {{0, 0, 0}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.e.x << "," << c.e.y << " size " << c.e.size);
    EXPECT_EQ(lampEllipseRows(c.e), c.rows);
  }
  // The border of a 20 x 18 lamp: its top row starts 2 pixels down, the widest rows span d.
  const std::vector<LampRow> border = lampEllipseRows({3, 2, 14});
  // Fatal on a mismatch, because front, back and the index below need the rows to exist.
  ASSERT_EQ(border.size(), 14u);
  // Here dy = -6.5 and half = 2.6 around cx = 10, which leaves pixels 7 to 12.
  EXPECT_EQ(border.front(), (LampRow{2, 7, 6}));
  EXPECT_EQ(border[6], (LampRow{8, 3, 14}));
  EXPECT_EQ(border.back(), (LampRow{15, 7, 6}));
}

}  // namespace
}  // namespace vk
