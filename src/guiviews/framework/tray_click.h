// Pairs left-button presses on the tray icon into double clicks. GUI thread only.
#pragma once

#include <chrono>
#include <optional>

namespace vk {

class TrayDoubleClick {
 public:
  // The system's double-click time in ms; 0 or less counts as 500.
  explicit TrayDoubleClick(int doubleClickMs) : windowMs_(doubleClickMs <= 0 ? 500 : doubleClickMs) {}

  // One left-button press at the given time; true when it completes a double click (the pair
  // is then used up, so a third press starts a new one).
  bool press(std::chrono::steady_clock::time_point at);

 private:
  int windowMs_;
  std::optional<std::chrono::steady_clock::time_point> lastTrayClickAt_;
};

}  // namespace vk
