/*
 * Implements the real clock by passing each call on to the standard library.
 */
#include "base/clock.h"

#include <thread>

namespace vk {
namespace {
class SystemClock final : public Clock {
 public:
  std::chrono::system_clock::time_point now() const override { return std::chrono::system_clock::now(); }
  std::chrono::steady_clock::time_point steadyNow() const override { return std::chrono::steady_clock::now(); }
  void sleepFor(std::chrono::nanoseconds d) const override { std::this_thread::sleep_for(d); }
};
}  // namespace

const Clock& systemClock() {
  // Built once, on the first call, even when several threads make it together.
  static const SystemClock clock;
  return clock;
}

}  // namespace vk
