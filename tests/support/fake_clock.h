// A clock that moves only when told to; sleeping advances it, so retry loops run instantly.
#pragma once

#include <atomic>
#include <chrono>

#include "base/clock.h"

namespace vk::testing {

class FakeClock final : public Clock {
 public:
  explicit FakeClock(std::chrono::system_clock::time_point start =
                         std::chrono::system_clock::time_point{std::chrono::seconds(1'700'000'000)})
      : wallStartNs_(start.time_since_epoch().count()) {}

  std::chrono::system_clock::time_point now() const override {
    return std::chrono::system_clock::time_point(
        std::chrono::system_clock::duration(wallStartNs_ + offsetNs_.load() + wallStepNs_.load()));
  }
  std::chrono::steady_clock::time_point steadyNow() const override {
    return std::chrono::steady_clock::time_point(std::chrono::nanoseconds(offsetNs_.load()));
  }
  void sleepFor(std::chrono::nanoseconds d) const override {
    sleeps_.fetch_add(1);
    offsetNs_.fetch_add(d.count());
  }
  void advance(std::chrono::nanoseconds d) { offsetNs_.fetch_add(d.count()); }
  // The wall clock alone jumps (a manual or synchronised change); the monotonic one does not.
  void stepWall(std::chrono::nanoseconds d) { wallStepNs_.fetch_add(d.count()); }
  int sleeps() const { return sleeps_.load(); }

 private:
  std::chrono::system_clock::duration::rep wallStartNs_;
  mutable std::atomic<std::int64_t> offsetNs_{0};
  std::atomic<std::int64_t> wallStepNs_{0};
  mutable std::atomic<int> sleeps_{0};
};

}  // namespace vk::testing
