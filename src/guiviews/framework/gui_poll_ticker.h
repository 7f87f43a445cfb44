// The ticks of the GUI's pollers (the 8 s status poller, the 1.2 s DNS live poller) on a delay
// runner: once started, a function every interval until stopped. A stop ends the ticks at the
// next one; a start after a stop begins ticks of its own, and the old ticks that are still
// due end without calling anything, so two tickers never run side by side.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>

#include "guiviews/framework/ui_dispatch.h"

namespace vk {

class GUIPollTicker {
 public:
  GUIPollTicker(DelayRunner& delay, std::chrono::milliseconds interval);
  // Stops the ticks; a tick that is running finishes.
  ~GUIPollTicker();
  GUIPollTicker(const GUIPollTicker&) = delete;
  GUIPollTicker& operator=(const GUIPollTicker&) = delete;

  // Starts ticking unless it ticks already (false then): onTick runs on the delay runner's
  // thread one interval from now and every interval after, while the ticker is active. The
  // function must itself stay usable as long as the delay runner may call it (tie what it
  // reaches to a weak pointer).
  bool start(std::function<void()> onTick);
  // The next tick ends the ticking; the ticker can be started again.
  void stop();
  bool active() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vk
