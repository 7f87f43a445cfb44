#include "dnsproxy/dns_timer.h"

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <cstdint>
#include <mutex>

namespace vk {

namespace asio = boost::asio;
using boost::system::error_code;

// The wait on a clock's alarm. The handler completes exactly once: whoever takes it out of
// `pending_` (the alarm, a cancellation) posts it to its executor, never runs it inline.
class DNSDeadlineTimer::Alarm : public std::enable_shared_from_this<Alarm> {
 public:
  Alarm(asio::any_io_executor executor, ClockAlarms& alarms, std::chrono::steady_clock::time_point deadline)
      : executor_(std::move(executor)), alarms_(alarms), deadline_(deadline) {}

  const asio::any_io_executor& executor() const { return executor_; }

  // `ex` is the handler's own executor, where it completes.
  void start(const asio::any_io_executor& ex, Handler handler) {
    asio::cancellation_slot slot = asio::get_associated_cancellation_slot(handler);
    {
      std::lock_guard lock(mu_);
      pending_.emplace(std::move(handler));
      // The pending wait keeps its executor's context running, as a timer's wait does.
      work_ = asio::prefer(ex, asio::execution::outstanding_work.tracked);
      id_ = 0;
      cancelRequested_ = false;
    }
    if (slot.is_connected()) {
      slot.assign([self = shared_from_this()](asio::cancellation_type) { self->cancel(); });
    }
    const std::uint64_t id = alarms_.arm(deadline_, [self = shared_from_this()] { self->complete({}); });
    if (id == 0) {
      complete({});
      return;
    }
    bool cancelNow = false;
    {
      std::lock_guard lock(mu_);
      id_ = id;
      cancelNow = cancelRequested_;
    }
    if (cancelNow && alarms_.disarm(id)) complete(asio::error::operation_aborted);
  }

  void cancel() {
    std::uint64_t id = 0;
    {
      std::lock_guard lock(mu_);
      if (!pending_) return;
      cancelRequested_ = true;
      id = id_;
    }
    // An alarm that rang already completes the wait itself.
    if (id != 0 && alarms_.disarm(id)) complete(asio::error::operation_aborted);
  }

 private:
  void complete(error_code ec) {
    std::optional<Handler> handler;
    asio::any_io_executor work;
    {
      std::lock_guard lock(mu_);
      if (!pending_) return;
      handler.swap(pending_);
      work = std::move(work_);
    }
    asio::post(work, [h = std::move(*handler), ec]() mutable { std::move(h)(ec); });
  }

  const asio::any_io_executor executor_;  // for handlers without an executor of their own
  ClockAlarms& alarms_;
  const std::chrono::steady_clock::time_point deadline_;
  std::mutex mu_;
  std::optional<Handler> pending_;
  asio::any_io_executor work_;
  std::uint64_t id_ = 0;
  bool cancelRequested_ = false;
};

DNSDeadlineTimer::DNSDeadlineTimer(const asio::any_io_executor& executor, const Clock& clock,
                                   std::chrono::steady_clock::time_point deadline) {
  if (ClockAlarms* alarms = clock.alarms()) {
    alarm_ = std::make_shared<Alarm>(executor, *alarms, deadline);
  } else {
    real_.emplace(executor, deadline);
  }
}

DNSDeadlineTimer::~DNSDeadlineTimer() {
  if (alarm_) alarm_->cancel();
}

void DNSDeadlineTimer::cancel() {
  if (real_) {
    real_->cancel();
  } else {
    alarm_->cancel();
  }
}

const asio::any_io_executor& DNSDeadlineTimer::alarmExecutor() const { return alarm_->executor(); }

void DNSDeadlineTimer::waitForAlarm(const asio::any_io_executor& executor, Handler handler) {
  alarm_->start(executor, std::move(handler));
}

}  // namespace vk
