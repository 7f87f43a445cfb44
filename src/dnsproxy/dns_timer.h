// A deadline on the DNS road's clock for Asio operations to race: a socket read, an admission
// wait. On the real clocks it is a plain asio::steady_timer, so the road pays nothing for the
// injected clock; on a clock with alarms (the fake clock of tests) moving the clock past the
// deadline ends the wait, and nothing waits for real time. Include only inside the proxy: Asio.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <memory>
#include <optional>

#include "base/clock.h"

namespace vk {

class DNSDeadlineTimer {
 public:
  DNSDeadlineTimer(const boost::asio::any_io_executor& executor, const Clock& clock,
                   std::chrono::steady_clock::time_point deadline);
  // A wait still pending ends with operation_aborted.
  ~DNSDeadlineTimer();
  DNSDeadlineTimer(const DNSDeadlineTimer&) = delete;
  DNSDeadlineTimer& operator=(const DNSDeadlineTimer&) = delete;

  // One wait at a time, completing with void(error_code): no error once the clock reaches the
  // deadline (at once when it has), operation_aborted when cancel() or the handler's
  // cancellation slot ends it first.
  template <typename Token>
  auto async_wait(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler) {
          if (real_) {
            real_->async_wait(std::move(handler));
          } else {
            const boost::asio::any_io_executor executor =
                boost::asio::get_associated_executor(handler, alarmExecutor());
            waitForAlarm(executor, Handler(std::move(handler)));
          }
        },
        token);
  }
  void cancel();

 private:
  class Alarm;
  using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;
  const boost::asio::any_io_executor& alarmExecutor() const;
  void waitForAlarm(const boost::asio::any_io_executor& executor, Handler handler);

  std::optional<boost::asio::steady_timer> real_;
  std::shared_ptr<Alarm> alarm_;
};

}  // namespace vk
