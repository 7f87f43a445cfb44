// A GUI thread under the test's control: posted functions wait in a queue until the test runs
// them, and delayed work waits for a fake clock to pass its time. Delayed functions run on a
// thread of their own (joined before advance returns), as they would in the program.
#pragma once

#include <algorithm>
#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "guiviews/framework/ui_dispatch.h"

namespace vk::testing {

class ManualUI final : public UIDispatcher, public DelayRunner {
 public:
  void post(UIFn fn) override {
    std::function<void()> hook;
    {
      std::lock_guard guard(mu_);
      posted_.push_back(std::move(fn));
      ++postCount_;
      hook = onPost;
    }
    if (hook) hook();
  }

  void runAfter(std::chrono::milliseconds delay, UIFn fn) override {
    std::lock_guard guard(mu_);
    timers_.push_back({now_ + delay, seq_++, std::move(fn)});
  }

  // Runs the posted functions, also those they post, in order; returns how many ran.
  int runPosted() {
    int ran = 0;
    for (;;) {
      UIFn fn;
      {
        std::lock_guard guard(mu_);
        if (posted_.empty()) return ran;
        fn = std::move(posted_.front());
        posted_.pop_front();
      }
      fn();
      ++ran;
    }
  }

  // Moves the fake time on and runs each delayed function that fell due, in time order.
  int advance(std::chrono::milliseconds d) {
    int ran = 0;
    std::chrono::milliseconds until;
    {
      std::lock_guard guard(mu_);
      until = now_ + d;
    }
    for (;;) {
      Timer due;
      {
        std::lock_guard guard(mu_);
        auto it = std::min_element(timers_.begin(), timers_.end(), [](const Timer& a, const Timer& b) {
          return a.at != b.at ? a.at < b.at : a.seq < b.seq;
        });
        if (it == timers_.end() || it->at > until) {
          now_ = until;
          return ran;
        }
        due = std::move(*it);
        timers_.erase(it);
        now_ = due.at;
      }
      std::thread(due.fn).join();
      ++ran;
    }
  }

  std::size_t pendingPosts() const {
    std::lock_guard guard(mu_);
    return posted_.size();
  }
  std::size_t pendingTimers() const {
    std::lock_guard guard(mu_);
    return timers_.size();
  }
  int postCount() const {
    std::lock_guard guard(mu_);
    return postCount_;
  }

  // Called after each post, outside the lock: lets a test act at that moment.
  std::function<void()> onPost;

 private:
  struct Timer {
    std::chrono::milliseconds at{0};
    long seq = 0;
    UIFn fn;
  };
  mutable std::mutex mu_;
  std::deque<UIFn> posted_;
  std::vector<Timer> timers_;
  std::chrono::milliseconds now_{0};
  long seq_ = 0;
  int postCount_ = 0;
};

// Runs fn on a fresh thread and waits for it: a call "from a background thread".
inline void fromBackground(const std::function<void()>& fn) { std::thread(fn).join(); }

}  // namespace vk::testing
