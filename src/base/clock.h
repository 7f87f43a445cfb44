// Injected time: everything with timers, deadlines or ages takes a Clock so tests can use a
// fake one and never sleep for long.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace vk {

// Moments on a clock's monotonic time that call back when the clock reaches them. Only a clock
// that does not follow real time has them (the fake clock of tests): a wait on such a clock
// ends when the clock is moved, never by the system's timers.
class ClockAlarms {
 public:
  virtual ~ClockAlarms() = default;
  // Arms `ring` for the moment the monotonic time reaches `at`. It runs once, on the thread
  // that moves the clock there, with none of the clock's locks held. Returns 0, and arms
  // nothing, when that moment has come already; never rings from inside this call.
  virtual std::uint64_t arm(std::chrono::steady_clock::time_point at, std::function<void()> ring) = 0;
  // True when the alarm was taken back before it rang; false once it rang or is ringing.
  virtual bool disarm(std::uint64_t id) = 0;
};

class Clock {
 public:
  virtual ~Clock() = default;
  virtual std::chrono::system_clock::time_point now() const = 0;
  virtual std::chrono::steady_clock::time_point steadyNow() const = 0;
  virtual void sleepFor(std::chrono::nanoseconds d) const = 0;
  // Null for the real clocks, whose steadyNow is the steady clock the system's timers follow.
  // A clock with a monotonic time of its own must give its alarms, so that waits follow it.
  virtual ClockAlarms* alarms() const { return nullptr; }
};

// The real clocks.
const Clock& systemClock();

}  // namespace vk
