// Fitting the main window to its monitor's work area at the window's DPI, and what a switch
// between the simple and the advanced layout asks of it. Sizes named "units" are 96-DPI units;
// the rest are pixels.
#pragma once

#include <optional>

namespace vk {

struct WindowSize {
  int width = 0, height = 0;
  friend bool operator==(const WindowSize&, const WindowSize&) = default;
};

struct WindowRect {
  int x = 0, y = 0, width = 0, height = 0;
  friend bool operator==(const WindowRect&, const WindowRect&) = default;
};

enum class FitMode { fit, restore };

struct WindowFitInput {
  std::optional<WindowRect> workArea;  // pixels; none when it could not be read
  int dpi = 96;                        // 0 or less counts as 96
  WindowSize target;                   // units
  WindowSize minimum;                  // units
  FitMode mode = FitMode::fit;
  WindowSize current;  // pixels
};

struct WindowFit {
  // Without a work area only the target size (units) is applied.
  std::optional<WindowSize> sizeOnly;
  WindowSize minimum;  // units, the window's new minimum
  WindowRect bounds;   // pixels
};

int windowMargin(int dpi);
WindowSize adaptiveWindowMinSize(const WindowRect& workArea, int dpi, WindowSize minimum);
WindowFit fitWindow(const WindowFitInput& in);

struct LayoutFitPlan {
  // The minimum size to set in any case (units).
  WindowSize minimum;
  // A fit or restore to run with this target and the minimum; none leaves the size alone.
  std::optional<WindowSize> target;
  FitMode mode = FitMode::fit;
};

// What setAdvancedMode does to the window: on -> fit 1120 x 690 (minimum 900 x 560); off from
// the advanced layout -> restore the remembered simple size raised to at least 720 x 560, or
// nothing without one; off at start -> fit 740 x 680 (minimum 720 x 560).
LayoutFitPlan layoutFitPlan(bool previousAdvanced, bool advanced, std::optional<WindowSize> rememberedSimple);

}  // namespace vk
