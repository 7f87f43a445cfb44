// What a painted status lamp must look like, pixel by pixel, for the toolkits' paint tests:
// each pixel takes the colour of the innermost ellipse its centre falls in (highlight, fill,
// border), or stays background. Pixels whose centre lies within three quarters of a pixel of an
// ellipse's edge may be rounded either way by a rasteriser, so they are not compared.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "guiviews/framework/status_lamp.h"

namespace vk::testing {

struct LampPaintCheck {
  std::vector<std::string> mismatches;
  // The painted pixels' bounding box, inclusive; empty (right < left) when nothing was painted.
  int left = 1 << 20, top = 1 << 20, right = -1, bottom = -1;
  int compared = 0;
};

inline std::string rgbText(RGB c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// read(x, y) gives the painted colour of a pixel of the width x height lamp. (The reader's type
// names its result last, where Windows' RGB macro cannot take it for a call.)
inline LampPaintCheck checkLampPixels(int width, int height, int level, RGB background,
                                      const std::function<auto(int, int)->RGB>& read) {
  const LampGeometry g = statusLampGeometry(0, 0, width, height);
  const RGB white{255, 255, 255};
  // From the innermost out: the colour and the ellipse.
  const std::pair<RGB, LampEllipse> layers[] = {
      {white, g.highlight}, {statusLampColor(level), g.fill}, {statusLampBorderColor(level), g.border}};
  LampPaintCheck out;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const RGB got = read(x, y);
      if (!(got == background)) {
        out.left = std::min(out.left, x), out.right = std::max(out.right, x);
        out.top = std::min(out.top, y), out.bottom = std::max(out.bottom, y);
      }
      RGB want = background;
      bool edge = false, found = false;
      for (const auto& [color, e] : layers) {
        const double r = e.size / 2.0;
        const double dist = std::hypot(x + 0.5 - (e.x + r), y + 0.5 - (e.y + r));
        if (std::abs(dist - r) < 0.75) edge = true;
        if (!found && dist < r) want = color, found = true;
      }
      if (edge) continue;
      ++out.compared;
      if (!(got == want)) {
        out.mismatches.push_back("(" + std::to_string(x) + "," + std::to_string(y) + "): " + rgbText(got) +
                                 " instead of " + rgbText(want));
      }
    }
  }
  return out;
}

// The two lamps every toolkit paints in its test: 20 x 18 gets d = 14, centred at (20 - 14) / 2
// = 3; 8 x 8 gets d = 10, which sticks out on both sides and below. The box is the border's
// painted one, clipped to the lamp.
struct LampCase {
  int width, height;
  int left, top, right, bottom;
};
inline constexpr LampCase kLampCases[] = {{20, 18, 3, 2, 16, 15}, {8, 8, 0, 2, 7, 7}};
inline constexpr int kLampLevels[] = {0, 1, 2, 3, 7, -1};

inline void expectLampPainted(const LampCase& c, int level, RGB background,
                              const std::function<auto(int, int)->RGB>& read) {
  const LampPaintCheck check = checkLampPixels(c.width, c.height, level, background, read);
  EXPECT_GE(check.compared, c.width * c.height / 4);
  EXPECT_TRUE(check.mismatches.empty()) << check.mismatches.size() << ", first: " << check.mismatches.front();
  EXPECT_EQ(check.left, c.left);
  EXPECT_EQ(check.top, c.top) << "2 pixels below the top";
  EXPECT_EQ(check.right, c.right);
  EXPECT_EQ(check.bottom, c.bottom);
}

}  // namespace vk::testing
