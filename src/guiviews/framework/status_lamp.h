// The seven status lines' looks: colours by level and the lamp's painted geometry.
// Levels: 0 error, 1 good, 2 warning or work in progress, 3 inactive or undetermined; any
// other value paints like an error.
#pragma once

#include <cstdint>
#include <vector>

namespace vk {

struct RGB {
  std::uint8_t r = 0, g = 0, b = 0;
  friend bool operator==(const RGB&, const RGB&) = default;
};

RGB statusLampColor(int level);
RGB statusLampBorderColor(int level);
// The status line label's text colour.
RGB statusLabelTextColor(int level);

struct LampEllipse {
  int x = 0, y = 0, size = 0;
  friend bool operator==(const LampEllipse&, const LampEllipse&) = default;
};

struct LampGeometry {
  int diameter = 0;
  LampEllipse border, fill, highlight;
};

// Where the lamp's border, fill and white highlight go inside the rectangle the widget paints:
// from 2 pixels below its top, centred horizontally only.
LampGeometry statusLampGeometry(int x, int y, int width, int height);

// The pixels of one filled ellipse, row by row: a pixel is filled when its centre lies inside.
// Both toolkits fill these rows themselves, since their own ellipse routines round the edge
// rows each in its own way.
struct LampRow {
  int y = 0, x = 0, width = 0;
  friend bool operator==(const LampRow&, const LampRow&) = default;
};
std::vector<LampRow> lampEllipseRows(const LampEllipse& e);

}  // namespace vk
