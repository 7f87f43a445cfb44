/*
 * Works out window sizes and positions by arithmetic alone, without touching a window. fitWindow
 * lowers the minimum to what the work area offers, scales target and minimum from units to pixels,
 * bounds each dimension and centres the result. layoutFitPlan picks the target, minimum and mode
 * for a layout switch.
 */
#include "guiviews/framework/window_fitting.h"

#include <algorithm>
#include <cmath>

namespace vk {
namespace {

int effectiveDPI(int dpi) { return dpi <= 0 ? 96 : dpi; }

int scaled(int units, double scale) { return static_cast<int>(std::lround(units * scale)); }

// One dimension of the bounds: the fit mode keeps a larger current size; then the result is
// clamped into what the work area offers.
int boundDimension(int target, int minimum, int current, int available, FitMode mode) {
  int v = mode == FitMode::fit ? std::max(target, current) : target;
  if (available > 0) {
    // The floor never exceeds the available space, so the two clamps cannot contradict each other:
    // a minimum of 560 with 484 available gives 484.
    const int floor = std::min(minimum, available);
    if (v < floor) v = floor;
    if (v > available) v = available;
  }
  return v;
}

}  // namespace

int windowMargin(int dpi) { return scaled(8, effectiveDPI(dpi) / 96.0); }

WindowSize adaptiveWindowMinSize(const WindowRect& workArea, int dpi, WindowSize minimum) {
  const int d = effectiveDPI(dpi);
  const int margin = windowMargin(d);
  const double toUnits = 96.0 / d;
  // Available pixels turned back into units: 1920 wide at 144 DPI leaves 1920 - 24 = 1896 pixels,
  // which is 1264 units.
  const int availW = static_cast<int>(std::lround((workArea.width - 2 * margin) * toUnits));
  const int availH = static_cast<int>(std::lround((workArea.height - 2 * margin) * toUnits));
  // A work area no larger than its margins gives zero or less here and leaves the minimum as it
  // came.
  if (availW > 0 && availW < minimum.width) minimum.width = availW;
  if (availH > 0 && availH < minimum.height) minimum.height = availH;
  return minimum;
}

WindowFit fitWindow(const WindowFitInput& in) {
  WindowFit out;
  if (!in.workArea) {
    // The target stays in units, unscaled, and the bounds stay zero.
    out.sizeOnly = in.target;
    out.minimum = in.minimum;
    return out;
  }
  const WindowRect& work = *in.workArea;
  const int dpi = effectiveDPI(in.dpi);
  const double scale = dpi / 96.0;
  const int margin = windowMargin(dpi);
  out.minimum = adaptiveWindowMinSize(work, dpi, in.minimum);
  const int availW = work.width - 2 * margin;
  const int availH = work.height - 2 * margin;
  const int width = boundDimension(scaled(in.target.width, scale), scaled(out.minimum.width, scale), in.current.width,
                                   availW, in.mode);
  const int height = boundDimension(scaled(in.target.height, scale), scaled(out.minimum.height, scale),
                                    in.current.height, availH, in.mode);
  // The margins limit the size only; centring uses the whole work area, so 1120 in 1280 starts at
  // x 80.
  out.bounds = {work.x + (work.width - width) / 2, work.y + (work.height - height) / 2, width, height};
  return out;
}

LayoutFitPlan layoutFitPlan(bool previousAdvanced, bool advanced, std::optional<WindowSize> rememberedSimple) {
  if (advanced) return {{900, 560}, WindowSize{1120, 690}, FitMode::fit};
  const WindowSize simpleMin{720, 560};
  if (!previousAdvanced) return {simpleMin, WindowSize{740, 680}, FitMode::fit};
  if (rememberedSimple && rememberedSimple->width > 0 && rememberedSimple->height > 0) {
    return {simpleMin,
            WindowSize{std::max(rememberedSimple->width, simpleMin.width),
                       std::max(rememberedSimple->height, simpleMin.height)},
            FitMode::restore};
  }
  return {simpleMin, std::nullopt, FitMode::restore};
}

}  // namespace vk
