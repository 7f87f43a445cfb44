// Injected time: everything with timers, deadlines or ages takes a Clock so tests can use a
// fake one and never sleep for long.
#pragma once

#include <chrono>

namespace vk {

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  virtual std::chrono::steady_clock::time_point steadyNow() const = 0;
  virtual void sleepFor(std::chrono::nanoseconds d) const = 0;
};

// The real clocks.
const Clock& systemClock();

}  // namespace vk
