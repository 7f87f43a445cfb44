#include "dnsproxy/dns_udp_attempt.h"

#include <boost/asio/buffer.hpp>
#include <boost/asio/execution_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/query.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "dnsproxy/dns_timer.h"

namespace vk {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

// An intrusive list of attempts through one of their links.
template <DNSUDPAttempt::Link DNSUDPAttempt::*L>
class AttemptList {
 public:
  bool empty() const { return head_ == nullptr; }
  DNSUDPAttempt* front() const { return head_; }
  DNSUDPAttempt* back() const { return tail_; }

  // Links `a` right after `before`, or first when `before` is null.
  void insertAfter(DNSUDPAttempt* before, DNSUDPAttempt& a) {
    DNSUDPAttempt::Link& link = a.*L;
    link.prev = before;
    link.next = before != nullptr ? (before->*L).next : head_;
    if (link.next != nullptr) {
      (link.next->*L).prev = &a;
    } else {
      tail_ = &a;
    }
    if (before != nullptr) {
      (before->*L).next = &a;
    } else {
      head_ = &a;
    }
    link.linked = true;
  }
  void pushBack(DNSUDPAttempt& a) { insertAfter(tail_, a); }

  void unlink(DNSUDPAttempt& a) {
    DNSUDPAttempt::Link& link = a.*L;
    if (!link.linked) return;
    if (link.prev != nullptr) {
      (link.prev->*L).next = link.next;
    } else {
      head_ = link.next;
    }
    if (link.next != nullptr) {
      (link.next->*L).prev = link.prev;
    } else {
      tail_ = link.prev;
    }
    link = {};
  }

  static DNSUDPAttempt* previous(const DNSUDPAttempt& a) { return (a.*L).prev; }

 private:
  DNSUDPAttempt* head_ = nullptr;
  DNSUDPAttempt* tail_ = nullptr;
};

using SendList = AttemptList<&DNSUDPAttempt::sendLink>;
using DeadlineList = AttemptList<&DNSUDPAttempt::deadlineLink>;

}  // namespace

// The deadlines of one clock on one context, in the order they come due, and the one timer
// set for the earliest.
struct DNSUDPAttemptDeadlines {
  const Clock* clock = nullptr;
  asio::any_io_executor executor;
  DeadlineList attempts;
  std::optional<DNSDeadlineTimer> timer;
  DNSUDPAttempt::Deadline armedAt;
  std::uint64_t generation = 0;  // of the timer in place; a replaced timer's ring is ignored
};

// The in-flight attempts of one context: the round's sends, and per clock the deadlines in the
// order they come due with one timer for the earliest. Lives and dies with its context.
class DNSUDPAttemptLists : public asio::execution_context::service {
 public:
  using key_type = DNSUDPAttemptLists;
  static inline asio::execution_context::id id;

  explicit DNSUDPAttemptLists(asio::execution_context& ctx) : asio::execution_context::service(ctx) {}

  static DNSUDPAttemptLists& of(const asio::any_io_executor& ex) {
    return asio::use_service<DNSUDPAttemptLists>(asio::query(ex, asio::execution::context));
  }

  void add(const asio::any_io_executor& ex, const Clock& clock, DNSUDPAttempt& a) {
    bool flushNow = false;
    {
      std::lock_guard lock(mu_);
      // What may fail comes first, while the attempt is in no list.
      DNSUDPAttemptDeadlines& queue = queueFor(ex, clock);
      if (!queue.timer || a.deadline_ < queue.armedAt) arm(queue, a.deadline_);
      a.lists_ = this;
      a.deadlines_ = &queue;
      // Nearly every attempt comes due after all the others of its clock: the walk stops at once.
      DNSUDPAttempt* before = queue.attempts.back();
      while (before != nullptr && before->deadline_ > a.deadline_) before = DeadlineList::previous(*before);
      queue.attempts.insertAfter(before, a);
      flushNow = sends_.empty();
      sends_.pushBack(a);
    }
    if (!flushNow) return;
    // Posted, not run: the handlers ready now run first and queue their sends behind this one.
    try {
      asio::post(ex, [this] { flush(); });
    } catch (...) {
      remove(a);  // the attempt that is not made leaves nothing in the lists
      throw;
    }
  }

  void remove(DNSUDPAttempt& a) {
    std::lock_guard lock(mu_);
    sends_.unlink(a);
    DNSUDPAttemptDeadlines& queue = *a.deadlines_;
    queue.attempts.unlink(a);
    // Nothing left to watch: no timer keeps the context running. Otherwise the timer stays as it
    // is, and one that rings for an attempt already gone sets itself for the next.
    if (queue.attempts.empty()) queue.timer.reset();
  }

 private:
  DNSUDPAttemptDeadlines& queueFor(const asio::any_io_executor& ex, const Clock& clock) {
    for (const std::unique_ptr<DNSUDPAttemptDeadlines>& q : queues_) {
      if (q->clock == &clock) return *q;
    }
    queues_.push_back(std::make_unique<DNSUDPAttemptDeadlines>());
    queues_.back()->clock = &clock;
    queues_.back()->executor = ex;
    return *queues_.back();
  }

  // Under mu_.
  void arm(DNSUDPAttemptDeadlines& queue, DNSUDPAttempt::Deadline at) {
    queue.timer.reset();  // a wait still pending ends with operation_aborted and is ignored
    queue.timer.emplace(queue.executor, *queue.clock, at);
    queue.armedAt = at;
    const std::uint64_t generation = ++queue.generation;
    queue.timer->async_wait([this, &queue, generation](const error_code& ec) {
      if (!ec) ring(queue, generation);
    });
  }

  // Ends every attempt that has come due and sets the timer for the next one.
  void ring(DNSUDPAttemptDeadlines& queue, std::uint64_t generation) {
    std::lock_guard lock(mu_);
    if (generation != queue.generation) return;
    queue.timer.reset();
    const DNSUDPAttempt::Deadline now = queue.clock->steadyNow();
    while (DNSUDPAttempt* due = queue.attempts.front()) {
      if (due->deadline_ > now) {
        arm(queue, due->deadline_);
        return;
      }
      queue.attempts.unlink(*due);
      sends_.unlink(*due);  // a send still queued does not leave
      due->expired_ = true;
      error_code ignored;
      due->socket_.cancel(ignored);  // the receive ends with operation_aborted
    }
  }

  // The round's sends, back to back; their attempts resume once answers come.
  void flush() {
    std::lock_guard lock(mu_);
    while (DNSUDPAttempt* a = sends_.front()) {
      sends_.unlink(*a);
      a->socket_.send(asio::buffer(a->query_.data(), a->query_.size()), 0, a->sendError_);
      if (a->sendError_) {
        error_code ignored;
        a->socket_.cancel(ignored);  // the receive ends with operation_aborted
      }
    }
  }

  void shutdown() override {
    std::lock_guard lock(mu_);
    for (const std::unique_ptr<DNSUDPAttemptDeadlines>& q : queues_) q->timer.reset();
  }

  std::mutex mu_;
  SendList sends_;
  std::vector<std::unique_ptr<DNSUDPAttemptDeadlines>> queues_;  // one per clock seen, rarely more than one
};

DNSUDPAttempt::DNSUDPAttempt(const asio::any_io_executor& ex, const Clock& clock, Deadline deadline, Socket& socket,
                             std::span<const std::uint8_t> query)
    : socket_(socket), query_(query), deadline_(deadline) {
  DNSUDPAttemptLists::of(ex).add(ex, clock, *this);
}

DNSUDPAttempt::~DNSUDPAttempt() { lists_->remove(*this); }

}  // namespace vk
