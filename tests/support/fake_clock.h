// A clock that moves only when told to; sleeping advances it, so retry loops run instantly.
// Waits on it (its alarms) end when it is moved past their moment.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

#include "base/clock.h"

namespace vk::testing {

class FakeClock final : public Clock, private ClockAlarms {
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
    move(d);
  }
  ClockAlarms* alarms() const override { return const_cast<FakeClock*>(this); }

  // Moves both clocks on and rings the alarms whose moment came, earliest first.
  void advance(std::chrono::nanoseconds d) { move(d); }
  // The wall clock alone jumps (a manual or synchronised change); the monotonic one does not.
  void stepWall(std::chrono::nanoseconds d) { wallStepNs_.fetch_add(d.count()); }
  int sleeps() const { return sleeps_.load(); }
  // Alarms armed and not yet rung: how many waits on this clock are pending.
  std::size_t pendingAlarms() const {
    std::lock_guard lock(alarmsMu_);
    return alarms_.size();
  }

 private:
  using Moment = std::chrono::steady_clock::time_point;

  std::uint64_t arm(Moment at, std::function<void()> ring) override {
    std::lock_guard lock(alarmsMu_);
    if (at <= steadyNow()) return 0;
    const std::uint64_t id = ++lastAlarm_;
    alarms_.emplace(std::pair{at, id}, std::move(ring));
    return id;
  }
  bool disarm(std::uint64_t id) override {
    std::lock_guard lock(alarmsMu_);
    return std::erase_if(alarms_, [id](const auto& entry) { return entry.first.second == id; }) > 0;
  }

  void move(std::chrono::nanoseconds d) const {
    offsetNs_.fetch_add(d.count());
    std::vector<std::function<void()>> due;
    {
      std::lock_guard lock(alarmsMu_);
      const Moment now = steadyNow();
      while (!alarms_.empty() && alarms_.begin()->first.first <= now) {
        due.push_back(std::move(alarms_.begin()->second));
        alarms_.erase(alarms_.begin());
      }
    }
    for (auto& ring : due) ring();
  }

  std::chrono::system_clock::duration::rep wallStartNs_;
  mutable std::atomic<std::int64_t> offsetNs_{0};
  std::atomic<std::int64_t> wallStepNs_{0};
  mutable std::atomic<int> sleeps_{0};
  mutable std::mutex alarmsMu_;
  // Ordered by moment, then by arming order.
  mutable std::map<std::pair<Moment, std::uint64_t>, std::function<void()>> alarms_;
  mutable std::uint64_t lastAlarm_ = 0;
};

}  // namespace vk::testing
