// Admission of upstream forwardings. At most `limit` run at once (the newest request's limit
// applies to everyone); foreground work is always granted before background work, at most one
// background slot is active and one slot always stays free for foreground work; at most 128
// requests wait, the rest are turned away at once. Waiting is bounded by the caller's deadline,
// a moment on the queue's clock.
//
// The lock is a leaf lock held only for the list and the counters: signals are fired after it
// is dropped, and a grant that races a waiter's deadline is decided under it, so a slot given
// to a request that has already given up goes back to the queue, never leaks.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "base/clock.h"
#include "base/result.h"

namespace boost::asio {
class any_io_executor;
template <typename T, typename Executor>
class awaitable;
}  // namespace boost::asio

namespace vk {

// The fixed errors of the query road, recognised by identity (error.is(kind)), never by text.
inline const ErrorKind errDNSQueueBusy{"очередь DNS занята; повторите запрос"};
inline const ErrorKind errDNSBackgroundDeferred{"фоновая сверка отложена в пользу запросов приложений"};
inline const ErrorKind errDNSRouteNotReady{"маршрут DNS не готов"};
// A wait or a forwarding that ran past its deadline, and one that its caller cancelled.
inline const ErrorKind errDNSDeadlineExceeded{"истёк срок ожидания DNS"};
inline const ErrorKind errDNSCanceled{"DNS-запрос отменён"};

inline constexpr std::size_t kDNSQueueMaxWaiters = 128;

// A moment on the monotonic time of the DNS road's clock (Clock::steadyNow).
using DNSDeadline = std::chrono::steady_clock::time_point;

// The "forward_queue" member of the proxy status.
struct DNSQueueStatus {
  int Active = 0;
  int Waiting = 0;
  int Background = 0;
  bool operator==(const DNSQueueStatus&) const = default;
};

// {"active":..,"waiting":..,"background":..}
nlohmann::ordered_json dnsQueueStatusJSON(const DNSQueueStatus& status);
// Unknown keys are ignored, a missing one stays zero, a value of the wrong type fails.
Result<DNSQueueStatus> decodeDNSQueueStatus(const nlohmann::ordered_json& value);

class dnsPriorityQueue;
struct dnsQueueWaiter;
class DNSQueueSignal;

// The release operation of one granted slot. Copies share the slot: the first call gives it
// back and later calls do nothing; it is also given back when the last copy goes away, so a
// slot can never leak. Safe to call from any thread. The queue must outlive it.
class DNSQueueRelease {
 public:
  DNSQueueRelease() = default;
  void operator()() const;
  // True while the slot is held.
  bool held() const;

 private:
  friend class dnsPriorityQueue;
  struct Slot;
  explicit DNSQueueRelease(std::shared_ptr<Slot> slot) : slot_(std::move(slot)) {}
  std::shared_ptr<Slot> slot_;
};

class dnsPriorityQueue {
 public:
  // Deadlines are read on `clock`, which must outlive the queue.
  explicit dnsPriorityQueue(const Clock& clock = systemClock()) : clock_(clock) {}
  dnsPriorityQueue(const dnsPriorityQueue&) = delete;
  dnsPriorityQueue& operator=(const dnsPriorityQueue&) = delete;

  // Waits for a slot without holding a thread. Fails with errDNSQueueBusy when 128 requests
  // wait already, errDNSDeadlineExceeded when the deadline passes first (also when it has
  // passed on entry, without joining the waiters), errDNSCanceled when the awaiting coroutine
  // is cancelled.
  boost::asio::awaitable<Result<DNSQueueRelease>, boost::asio::any_io_executor> acquire(DNSDeadline deadline,
                                                                                        bool background, int limit);
  // The same, blocking the calling thread; for worker threads, never for an I/O thread.
  Result<DNSQueueRelease> acquireSync(DNSDeadline deadline, bool background, int limit);
  // A slot at once when nobody waits, one is free for this request and the deadline has not
  // passed; otherwise a release that holds nothing, and nothing changes. Lets the query road
  // skip acquire's coroutine while slots are free; when this declines, the road calls acquire.
  // While requests wait it declines without the lock, as nobody would be granted ahead of them.
  DNSQueueRelease acquireAtOnce(DNSDeadline deadline, bool background, int limit);

  DNSQueueStatus snapshot() const;
  // True while the list of waiters is full, so that the next foreground request is turned away.
  bool full() const;
  // The waiting places still free: how many foreground requests would be admitted now. Read
  // without the lock, so a moment old.
  std::size_t waitingRoom() const;

 private:
  friend class DNSQueueRelease;
  // Granting takes the first waiter far more often than a deadline takes one from the middle.
  using Waiters = std::deque<std::shared_ptr<dnsQueueWaiter>>;
  using Signals = std::vector<std::shared_ptr<DNSQueueSignal>>;

  // Grants a slot when nobody waits and one is free for this request; false changes nothing.
  bool grantAtOnce(bool background, int limit);
  // True when the list is full, so that a request is turned away before anything is made for it.
  bool turnsAway() const;
  // Joins the waiter to the list and runs the granting; signals to fire go to `fired`.
  Status enqueueLocked(const std::shared_ptr<dnsQueueWaiter>& waiter, int limit, Signals& fired);
  // After the wait: keeps or returns the grant, or takes the waiter off the list.
  Result<DNSQueueRelease> finishLocked(std::unique_lock<std::mutex>& lock,
                                       const std::shared_ptr<dnsQueueWaiter>& waiter, DNSDeadline deadline,
                                       bool canceled);
  // A granted waiter's slot: kept, or given back when the wait was cancelled or ran past its deadline.
  Result<DNSQueueRelease> keepGrant(bool background, DNSDeadline deadline, bool canceled);
  void dispatchLocked(Signals& fired);
  // After every change of the list: what full() reads without the lock.
  void noteWaitersLocked() { waiting_.store(waiters_.size(), std::memory_order_relaxed); }
  void release(bool background);
  DNSQueueRelease makeRelease(bool background);
  static void fire(const Signals& fired);

  const Clock& clock_;
  mutable std::mutex mu_;
  int active_ = 0;
  int background_ = 0;
  int limit_ = 0;
  Waiters waiters_;  // arrival order
  // The list's length for full(), which the I/O threads read before each read of the socket.
  std::atomic<std::size_t> waiting_{0};
};

}  // namespace vk
