#include "dnsproxy/dns_timer.h"

#include <gtest/gtest.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/io_context.hpp>
#include <optional>

#include "support/fake_clock.h"

namespace vk {
namespace {

namespace asio = boost::asio;
using boost::system::error_code;
using namespace std::chrono_literals;

// The timer on the fake clock: only moving the clock past the deadline ends its wait.
class DNSDeadlineTimerTest : public ::testing::Test {
 protected:
  // Runs what is ready without waiting for anything.
  void settle() {
    io.restart();
    io.poll();
  }

  testing::FakeClock clock;
  asio::io_context io;
};

TEST_F(DNSDeadlineTimerTest, WaitEndsWhenTheClockReachesTheDeadline) {
  DNSDeadlineTimer timer(io.get_executor(), clock, clock.steadyNow() + 1500ms);
  std::optional<error_code> got;
  timer.async_wait([&](error_code ec) { got = ec; });
  settle();
  EXPECT_FALSE(got);
  clock.advance(1499ms);
  settle();
  EXPECT_FALSE(got);
  EXPECT_EQ(clock.pendingAlarms(), 1u);
  clock.advance(1ms);
  EXPECT_FALSE(got);  // the handler runs on its executor, never on the thread moving the clock
  settle();
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  EXPECT_EQ(clock.pendingAlarms(), 0u);
}

TEST_F(DNSDeadlineTimerTest, PassedDeadlineEndsTheWaitAtOnce) {
  clock.advance(5s);
  DNSDeadlineTimer timer(io.get_executor(), clock, clock.steadyNow() - 1s);
  std::optional<error_code> got;
  timer.async_wait([&](error_code ec) { got = ec; });
  settle();
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
  EXPECT_EQ(clock.pendingAlarms(), 0u);
}

TEST_F(DNSDeadlineTimerTest, CancelAndCancellationSlotAbortTheWait) {
  {
    DNSDeadlineTimer timer(io.get_executor(), clock, clock.steadyNow() + 1s);
    std::optional<error_code> got;
    timer.async_wait([&](error_code ec) { got = ec; });
    timer.cancel();
    settle();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, asio::error::operation_aborted);
    clock.advance(2s);
    settle();
    EXPECT_EQ(*got, asio::error::operation_aborted);  // completed once
  }
  {
    DNSDeadlineTimer timer(io.get_executor(), clock, clock.steadyNow() + 1s);
    asio::cancellation_signal cancel;
    std::optional<error_code> got;
    timer.async_wait(asio::bind_cancellation_slot(cancel.slot(), [&](error_code ec) { got = ec; }));
    settle();
    cancel.emit(asio::cancellation_type::terminal);
    settle();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, asio::error::operation_aborted);
  }
  {
    // A timer that goes away with its wait pending ends the wait.
    std::optional<error_code> got;
    {
      DNSDeadlineTimer timer(io.get_executor(), clock, clock.steadyNow() + 1s);
      timer.async_wait([&](error_code ec) { got = ec; });
    }
    settle();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, asio::error::operation_aborted);
  }
  EXPECT_EQ(clock.pendingAlarms(), 0u);
}

// A pending wait keeps its context running, as a timer of the system's does.
TEST_F(DNSDeadlineTimerTest, PendingWaitKeepsTheContextRunning) {
  DNSDeadlineTimer timer(io.get_executor(), clock, clock.steadyNow() + 1s);
  bool done = false;
  timer.async_wait([&](error_code) { done = true; });
  std::thread mover([&] {
    std::this_thread::sleep_for(20ms);
    clock.advance(1s);
  });
  io.run();  // returns only once the wait completed
  mover.join();
  EXPECT_TRUE(done);
}

TEST(DNSDeadlineTimer, OnTheRealClockIsTheSystemsTimer) {
  asio::io_context io;
  DNSDeadlineTimer timer(io.get_executor(), systemClock(), std::chrono::steady_clock::now() + 10ms);
  std::optional<error_code> got;
  timer.async_wait([&](error_code ec) { got = ec; });
  io.run();
  ASSERT_TRUE(got);
  EXPECT_FALSE(*got);
}

}  // namespace
}  // namespace vk
