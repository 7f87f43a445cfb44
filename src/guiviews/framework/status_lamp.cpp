/*
 * Maps a status level to fixed colours and turns a widget's rectangle into a round lamp.
 * statusLampGeometry places the three circles, and lampEllipseRows turns one circle into
 * horizontal pixel runs. The functions keep no state, so the same input gives the same picture.
 */
#include "guiviews/framework/status_lamp.h"

#include <algorithm>
#include <cmath>

namespace vk {

RGB statusLampColor(int level) {
  switch (level) {
    case 1:
      return {95, 230, 55};
    case 2:
      return {235, 145, 0};
    case 3:
      return {145, 150, 158};
    default:
      return {220, 35, 35};
  }
}

RGB statusLampBorderColor(int level) {
  switch (level) {
    case 1:
      return {35, 125, 25};
    case 2:
      return {145, 85, 0};
    case 3:
      return {90, 95, 105};
    default:
      return {135, 25, 25};
  }
}

RGB statusLabelTextColor(int level) {
  switch (level) {
    case 0:
      return {150, 25, 25};
    case 1:
      return {20, 80, 20};
    case 2:
      return {125, 75, 0};
    case 3:
      return {85, 90, 100};
    default:
      return {25, 25, 25};
  }
}

LampGeometry statusLampGeometry(int x, int y, int width, int height) {
  int d = std::min(width, height);
  if (d <= 0) d = 14;
  // The floor of 10 can exceed the rectangle: 8 x 8 gives d = 10 and left = x - 1, one pixel
  // outside.
  d = std::max(d - 4, 10);
  const int left = x + (width - d) / 2;
  LampGeometry g;
  g.diameter = d;
  g.border = {left, y + 2, d};
  g.fill = {left + 1, y + 3, d - 2};
  g.highlight = {left + 4, y + 5, d / 3};
  return g;
}

std::vector<LampRow> lampEllipseRows(const LampEllipse& e) {
  std::vector<LampRow> rows;
  if (e.size <= 0) return rows;
  const double r = e.size / 2.0, cx = e.x + r, cy = e.y + r;
  for (int y = e.y; y < e.y + e.size; ++y) {
    const double dy = y + 0.5 - cy;
    // Row centres stay within r - 0.5 of cy, so the root's argument is positive.
    const double half = std::sqrt(r * r - dy * dy);
    // The pixels whose centre x + 0.5 lies strictly between cx - half and cx + half.
    const int first = static_cast<int>(std::floor(cx - half - 0.5)) + 1;
    // For size 4 at x = 7 the top row has half = 1.32, so first = 8, last = 9.
    const int last = static_cast<int>(std::ceil(cx + half - 0.5)) - 1;
    if (last >= first) rows.push_back({y, first, last - first + 1});
  }
  return rows;
}

}  // namespace vk
