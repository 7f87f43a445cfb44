// A mutex, its scoped lock and a condition variable that clang's thread-safety analysis
// understands (libstdc++'s std::mutex and std::lock_guard carry no annotations).
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "base/thread_annotations.h"

namespace vk {

class VK_CAPABILITY("mutex") Mutex {
 public:
  void lock() VK_ACQUIRE() { mu_.lock(); }
  void unlock() VK_RELEASE() { mu_.unlock(); }

 private:
  friend class CondVar;
  std::mutex mu_;
};

// Holds the mutex for its scope.
class VK_SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mu) VK_ACQUIRE(mu) : mu_(mu) { mu_.lock(); }
  ~MutexLock() VK_RELEASE() { mu_.unlock(); }
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

 private:
  Mutex& mu_;
};

class CondVar {
 public:
  // Waits for a notification or the deadline with `mu` held, as it is again on return. The
  // caller checks its condition in a loop around it (a wake-up may come unasked).
  std::cv_status waitUntil(Mutex& mu, std::chrono::steady_clock::time_point deadline) VK_REQUIRES(mu) {
    std::unique_lock lock(mu.mu_, std::adopt_lock);
    const std::cv_status status = cv_.wait_until(lock, deadline);
    lock.release();
    return status;
  }
  void notifyAll() { cv_.notify_all(); }

 private:
  std::condition_variable cv_;
};

}  // namespace vk
