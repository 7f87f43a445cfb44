#include "dnsproxy/dns_queue.h"

#include <algorithm>
#include <atomic>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/experimental/concurrent_channel.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <nlohmann/json.hpp>
#include <tuple>

#include "base/json_fields.h"
#include "dnsproxy/dns_timer.h"

namespace vk {

namespace asio = boost::asio;

template <>
struct JSONRecord<DNSQueueStatus> {
  static constexpr std::string_view name = "DNSQueueStatus";
  static constexpr auto fields = std::tuple{
      jsonField("active", &DNSQueueStatus::Active),
      jsonField("waiting", &DNSQueueStatus::Waiting),
      jsonField("background", &DNSQueueStatus::Background),
  };
};

nlohmann::ordered_json dnsQueueStatusJSON(const DNSQueueStatus& status) { return toJSON(status); }

Result<DNSQueueStatus> decodeDNSQueueStatus(const nlohmann::ordered_json& value) {
  return fromJSON<DNSQueueStatus>(value);
}

// How a waiter learns of its grant: fired once, after the queue's lock is dropped.
class DNSQueueSignal {
 public:
  virtual ~DNSQueueSignal() = default;
  virtual void fire() = 0;
};

// For a blocked thread. It waits on a lock of its own, so an alarm of the clock that ends its
// wait never needs the queue's.
class DNSQueueThreadSignal final : public DNSQueueSignal, public std::enable_shared_from_this<DNSQueueThreadSignal> {
 public:
  void fire() override {
    {
      std::lock_guard lock(mu_);
      fired_ = true;
    }
    cv_.notify_all();
  }
  // Until fired or the deadline passes on the clock.
  void waitUntil(const Clock& clock, DNSDeadline deadline) {
    std::unique_lock lock(mu_);
    ClockAlarms* alarms = clock.alarms();
    if (alarms == nullptr) {
      cv_.wait_until(lock, deadline, [this] { return fired_; });
      return;
    }
    const std::uint64_t alarm = alarms->arm(deadline, [self = shared_from_this()] {
      {
        std::lock_guard rung(self->mu_);
        self->rang_ = true;
      }
      self->cv_.notify_all();
    });
    if (alarm == 0) return;
    cv_.wait(lock, [this] { return fired_ || rang_; });
    lock.unlock();
    alarms->disarm(alarm);
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool fired_ = false;
  bool rang_ = false;
};

// For a coroutine: a thread-safe channel the grant sends one value into. The channel posts the
// waiting coroutine's resumption to its own executor, so the coroutine never resumes inside the
// releasing caller's stack, and the send needs no hop of its own: a slot granted to a waiter is
// busy from that moment, and every round of the event loop until the waiter runs is time the
// slot carries nothing.
class DNSQueueCoroutineSignal final : public DNSQueueSignal {
 public:
  explicit DNSQueueCoroutineSignal(const asio::any_io_executor& ex) : channel(ex, 1) {}
  void fire() override { wake(); }
  void wake() { channel.try_send(boost::system::error_code{}); }
  asio::experimental::concurrent_channel<void(boost::system::error_code)> channel;
};

struct dnsQueueWaiter {
  bool background = false;
  // Set under the queue's lock. A grant is taken back only by the waiter itself, so a woken
  // waiter that reads it set holds the slot without taking the lock again.
  std::atomic<bool> granted{false};
  std::shared_ptr<DNSQueueSignal> ready;  // set before the waiter joins
};

struct DNSQueueRelease::Slot {
  Slot(dnsPriorityQueue* q, bool bg) : queue(q), background(bg) {}
  ~Slot() { releaseOnce(); }
  void releaseOnce() {
    if (!released.exchange(true)) queue->release(background);
  }
  dnsPriorityQueue* queue;
  bool background;
  std::atomic<bool> released{false};
};

void DNSQueueRelease::operator()() const {
  if (slot_) slot_->releaseOnce();
}

bool DNSQueueRelease::held() const { return slot_ && !slot_->released.load(); }

DNSQueueRelease dnsPriorityQueue::makeRelease(bool background) {
  return DNSQueueRelease(std::make_shared<DNSQueueRelease::Slot>(this, background));
}

void dnsPriorityQueue::dispatchLocked(Signals& fired) {
  while (active_ < limit_) {
    auto pick = std::find_if(waiters_.begin(), waiters_.end(), [](const auto& w) { return !w->background; });
    // A background slot only while at least two are free, so one always stays for foreground work.
    if (pick == waiters_.end() && background_ == 0 && active_ < limit_ - 1) pick = waiters_.begin();
    if (pick == waiters_.end()) return;
    std::shared_ptr<dnsQueueWaiter> w = *pick;
    waiters_.erase(pick);
    noteWaitersLocked();
    ++active_;
    if (w->background) ++background_;
    w->granted.store(true, std::memory_order_release);
    if (w->ready) fired.push_back(w->ready);
  }
}

void dnsPriorityQueue::fire(const Signals& fired) {
  // After the lock is dropped: a signal wakes a waiter that then reads `granted` or takes the lock.
  for (const auto& signal : fired) signal->fire();
}

bool dnsPriorityQueue::grantAtOnce(bool background, int limit) {
  // While requests wait nobody is granted ahead of them: declined without the lock, which the
  // I/O threads would otherwise meet on for every query of a busy moment. A count read a
  // moment late only sends the request on to joining, which decides under the lock.
  if (waiting_.load(std::memory_order_relaxed) != 0) return false;
  // What joining and granting would do when nobody waits, without making a waiter: with no
  // waiters ahead, a request that would be granted at once is the only one picked.
  std::lock_guard lock(mu_);
  if (!waiters_.empty()) return false;
  const bool fits = background ? (background_ == 0 && active_ < limit - 1) : active_ < limit;
  if (!fits) return false;
  limit_ = limit;
  ++active_;
  if (background) ++background_;
  return true;
}

bool dnsPriorityQueue::turnsAway() const {
  std::lock_guard lock(mu_);
  return waiters_.size() >= kDNSQueueMaxWaiters;
}

Status dnsPriorityQueue::enqueueLocked(const std::shared_ptr<dnsQueueWaiter>& waiter, int limit, Signals& fired) {
  if (waiters_.size() >= kDNSQueueMaxWaiters) return fail(errDNSQueueBusy);
  limit_ = limit;
  waiters_.push_back(waiter);
  noteWaitersLocked();
  dispatchLocked(fired);
  return {};
}

Result<DNSQueueRelease> dnsPriorityQueue::finishLocked(std::unique_lock<std::mutex>& lock,
                                                       const std::shared_ptr<dnsQueueWaiter>& waiter,
                                                       DNSDeadline deadline, bool canceled) {
  if (waiter->granted.load(std::memory_order_relaxed)) {
    lock.unlock();
    return keepGrant(waiter->background, deadline, canceled);
  }
  Signals fired;
  std::erase(waiters_, waiter);
  noteWaitersLocked();
  dispatchLocked(fired);
  lock.unlock();
  fire(fired);
  return fail(canceled ? Error(errDNSCanceled) : Error(errDNSDeadlineExceeded));
}

Result<DNSQueueRelease> dnsPriorityQueue::keepGrant(bool background, DNSDeadline deadline, bool canceled) {
  DNSQueueRelease release = makeRelease(background);
  if (!canceled && clock_.steadyNow() < deadline) return release;
  release();
  return fail(canceled ? Error(errDNSCanceled) : Error(errDNSDeadlineExceeded));
}

DNSQueueRelease dnsPriorityQueue::acquireAtOnce(DNSDeadline deadline, bool background, int limit) {
  if (clock_.steadyNow() >= deadline || !grantAtOnce(background, limit)) return {};
  return makeRelease(background);
}

Result<DNSQueueRelease> dnsPriorityQueue::acquireSync(DNSDeadline deadline, bool background, int limit) {
  if (clock_.steadyNow() >= deadline) return fail(errDNSDeadlineExceeded);
  auto waiter = std::make_shared<dnsQueueWaiter>();
  waiter->background = background;
  auto signal = std::make_shared<DNSQueueThreadSignal>();
  waiter->ready = signal;
  Signals fired;
  std::unique_lock lock(mu_);
  if (Status s = enqueueLocked(waiter, limit, fired); !s) return fail(s.error());
  if (waiter->granted.load(std::memory_order_relaxed)) {
    lock.unlock();
    fire(fired);
    return makeRelease(background);
  }
  lock.unlock();
  fire(fired);
  signal->waitUntil(clock_, deadline);
  lock.lock();
  return finishLocked(lock, waiter, deadline, false);
}

asio::awaitable<Result<DNSQueueRelease>, asio::any_io_executor> dnsPriorityQueue::acquire(DNSDeadline deadline,
                                                                                          bool background, int limit) {
  if (clock_.steadyNow() >= deadline) co_return fail(errDNSDeadlineExceeded);
  if (grantAtOnce(background, limit)) co_return makeRelease(background);
  // A full list turns the request away before a waiter, a channel and a timer are made for it:
  // under overload that is most requests.
  if (full() && turnsAway()) co_return fail(errDNSQueueBusy);

  // The signal is attached as the waiter joins, so joining is one hold of the lock.
  const asio::any_io_executor ex = co_await asio::this_coro::executor;
  auto waiter = std::make_shared<dnsQueueWaiter>();
  waiter->background = background;
  auto signal = std::make_shared<DNSQueueCoroutineSignal>(ex);
  waiter->ready = signal;
  Signals fired;
  Status joined;
  {
    std::lock_guard lock(mu_);
    joined = enqueueLocked(waiter, limit, fired);
  }
  fire(fired);
  if (!joined) co_return fail(joined.error());

  bool canceled = false;
  if (!waiter->granted.load(std::memory_order_acquire)) {
    DNSDeadlineTimer timer(ex, clock_, deadline);
    timer.async_wait([signal](const boost::system::error_code& ec) {
      if (!ec) signal->wake();
    });
    auto [ec] = co_await signal->channel.async_receive(asio::as_tuple(asio::use_awaitable));
    canceled = ec == asio::error::operation_aborted || ec == asio::experimental::channel_errc::channel_cancelled;
    timer.cancel();
  }
  if (waiter->granted.load(std::memory_order_acquire)) co_return keepGrant(background, deadline, canceled);
  std::unique_lock lock(mu_);
  co_return finishLocked(lock, waiter, deadline, canceled);
}

void dnsPriorityQueue::release(bool background) {
  Signals fired;
  {
    std::lock_guard lock(mu_);
    --active_;
    if (background) --background_;
    dispatchLocked(fired);
  }
  fire(fired);
}

bool dnsPriorityQueue::full() const { return waitingRoom() == 0; }

std::size_t dnsPriorityQueue::waitingRoom() const {
  const std::size_t waiting = waiting_.load(std::memory_order_relaxed);
  return waiting >= kDNSQueueMaxWaiters ? 0 : kDNSQueueMaxWaiters - waiting;
}

DNSQueueStatus dnsPriorityQueue::snapshot() const {
  std::lock_guard lock(mu_);
  return DNSQueueStatus{active_, static_cast<int>(waiters_.size()), background_};
}

}  // namespace vk
