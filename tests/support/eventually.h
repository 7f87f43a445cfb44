// Waiting in tests for what another thread brings about: a condition polled until it holds,
// and a one-shot latch. Both give up after a generous bound, so that a fault fails the test
// instead of hanging it; neither bounds how fast the awaited thing must happen.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace vk::testing {

// True once `cond` holds; false if it still does not after `limit`. Polls every `step`.
template <class Cond>
bool eventually(Cond cond, std::chrono::milliseconds limit = std::chrono::seconds(30),
                std::chrono::milliseconds step = std::chrono::milliseconds(1)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!cond()) {
    if (std::chrono::steady_clock::now() > deadline) return cond();
    std::this_thread::sleep_for(step);
  }
  return true;
}

// A one-shot latch: wait() returns once open() was called (by any thread), or false after
// its bound.
class Latch {
 public:
  void open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool wait(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [this] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

}  // namespace vk::testing
