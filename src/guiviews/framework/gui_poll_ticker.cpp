/*
 * Repeats a function on a delay runner by arming one timer at a time, each tick arming the next.
 * The ticker and its ticks share a State, which holds the active flag and a generation number.
 * start takes a new generation and every tick carries the one it was armed with, so a tick from
 * before a stop can tell that it is stale.
 */
#include "guiviews/framework/gui_poll_ticker.h"

#include <atomic>
#include <mutex>
#include <utility>

namespace vk {

struct GUIPollTicker::State : std::enable_shared_from_this<State> {
  State(DelayRunner& d, std::chrono::milliseconds i) : delay(d), interval(i) {}

  // Under mu.
  bool ticking(std::uint64_t generation) const { return active.load() && current == generation; }

  void schedule(std::uint64_t generation, std::shared_ptr<const std::function<void()>> onTick) {
    // The weak pointer keeps a waiting timer from holding the State alive; once the ticker is gone
    // the timer does nothing.
    delay.runAfter(interval, [weak = weak_from_this(), generation, onTick = std::move(onTick)] {
      if (auto self = weak.lock()) self->tick(generation, onTick);
    });
  }

  void tick(std::uint64_t generation, const std::shared_ptr<const std::function<void()>>& onTick) {
    {
      std::lock_guard lock(mu);
      if (!ticking(generation)) return;
    }
    (*onTick)();
    {
      std::lock_guard lock(mu);
      // Checked again because onTick may have stopped the ticker. The lock is free while onTick
      // runs, so it can call stop without deadlock.
      if (!ticking(generation)) return;
    }
    // The next interval counts from the end of onTick, so ticks of one generation do not overlap.
    schedule(generation, onTick);
  }

  DelayRunner& delay;
  const std::chrono::milliseconds interval;
  std::mutex mu;  // a leaf lock: starting, stopping and each tick's look at the two below
  std::atomic<bool> active{false};
  std::uint64_t current = 0;
};

GUIPollTicker::GUIPollTicker(DelayRunner& delay, std::chrono::milliseconds interval)
    : state_(std::make_shared<State>(delay, interval)) {}

GUIPollTicker::~GUIPollTicker() { stop(); }

bool GUIPollTicker::start(std::function<void()> onTick) {
  std::uint64_t generation = 0;
  {
    std::lock_guard lock(state_->mu);
    if (state_->active.load()) return false;
    state_->active.store(true);
    // Start gives 1; after a stop the next start gives 2, and a tick still due with 1 ends without
    // calling its function.
    generation = ++state_->current;
  }
  state_->schedule(generation, std::make_shared<const std::function<void()>>(std::move(onTick)));
  return true;
}

void GUIPollTicker::stop() {
  std::lock_guard lock(state_->mu);
  state_->active.store(false);
}

bool GUIPollTicker::active() const { return state_->active.load(); }

}  // namespace vk
