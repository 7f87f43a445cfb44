// Fitting a top-level window to its monitor on Windows: the work area and the DPI fed to the
// toolkit-free fitting, the minimum size held while the user sizes the window, and the fit
// kept when the window moves to a monitor of another DPI.
//
// Sizes in 96-DPI units are client sizes, as in the Qt layer; the frame comes on top, and the
// work area is narrowed by it so that the whole window, frame included, stays inside.
#pragma once

#include <windows.h>

#include <optional>

#include "guiviews/framework/window_fitting.h"

namespace vk::gui::win32 {

// The work area of the monitor nearest the window, in pixels; none without a window, when the
// system cannot tell, or when the area is empty.
std::optional<WindowRect> monitorWorkAreaPixels(HWND window);
// An outer size no larger than the window's work area.
WindowSize boundedByWorkArea(HWND window, WindowSize outer);
// Moves the window into its work area as little as it takes, made as large as the area where
// it is larger.
void moveIntoWorkArea(HWND window);
// GetDpiForWindow; the system's DPI when that gives nothing; 96 when neither does.
int windowDPI(HWND window);
// The window's outer size for a client size in pixels, with its style's frame at this DPI.
WindowSize windowSizeForClient(HWND window, WindowSize client, int dpi);

class WindowFitter {
 public:
  explicit WindowFitter(HWND window) : window_(window) {}

  // Fits (or restores) the window to its monitor's work area at its DPI; the minimum that
  // comes out is held from then on. Target and minimum are client sizes in 96-DPI units.
  // Returns the fit applied; nothing without a window.
  std::optional<WindowFit> fit(WindowSize target, WindowSize minimum, FitMode mode);
  // What a switch between the layouts asks (layoutFitPlan): its minimum, then its fit if any.
  void apply(const LayoutFitPlan& plan);
  // The smallest client size (96-DPI units) the user can size the window to; 0 x 0: none.
  void setMinimumClientSize(WindowSize units) { minimum_ = units; }
  WindowSize minimumClientSize() const { return minimum_; }

  // For the window's procedure: WM_GETMINMAXINFO (the minimum at the window's DPI) and
  // WM_DPICHANGED (the suggested rectangle, then the work area kept). True when the message was
  // handled here; the procedure then returns 0, after its own work (a new layout) if any.
  bool handleMessage(UINT message, WPARAM wParam, LPARAM lParam);

 private:
  std::optional<WindowFit> fitAt(int dpi, WindowSize target, WindowSize minimum, FitMode mode);
  void keepInsideWorkArea(int dpi);

  HWND window_;
  WindowSize minimum_{};
};

}  // namespace vk::gui::win32
