#include "dnsproxy/dns_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <nlohmann/json.hpp>
#include <random>
#include <thread>
#include <vector>

#include "support/eventually.h"
#include "support/fake_clock.h"

namespace vk {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// Polls a condition that another thread makes true; fails the test after a generous bound.
template <class F>
bool eventually(F f) {
  return testing::eventually(f, 20s);
}

// Queues on the fake clock: a wait ends by a grant, or when the test moves the clock past its
// deadline.
class DNSPriorityQueueTest : public ::testing::Test {
 protected:
  void TearDown() override { clock.advance(24h); }  // a wait a failed test left behind ends

  DNSDeadline in(std::chrono::nanoseconds d) const { return clock.steadyNow() + d; }
  // A deadline no test reaches: waits end by a grant or not at all.
  DNSDeadline far() const { return in(1h); }

  std::vector<DNSQueueRelease> hold(dnsPriorityQueue& q, int n, bool background, int limit) {
    std::vector<DNSQueueRelease> held;
    for (int i = 0; i < n; ++i) {
      auto r = q.acquireSync(far(), background, limit);
      EXPECT_TRUE(r.has_value()) << i;
      if (r) held.push_back(*r);
    }
    return held;
  }

  // One request with a wait of `wait`: granted at once, or left waiting until the clock is
  // moved past its deadline.
  Result<DNSQueueRelease> askWithin(dnsPriorityQueue& q, std::chrono::nanoseconds wait, bool background, int limit) {
    const DNSDeadline deadline = in(wait);
    auto asked = std::async(std::launch::async, [&] { return q.acquireSync(deadline, background, limit); });
    EXPECT_TRUE(
        eventually([&] { return asked.wait_for(0s) == std::future_status::ready || q.snapshot().Waiting > 0; }));
    if (asked.wait_for(0s) != std::future_status::ready) clock.advance(wait);
    return asked.get();
  }

  testing::FakeClock clock;
};

TEST_F(DNSPriorityQueueTest, IdleSnapshotAndJSON) {
  dnsPriorityQueue q{clock};
  EXPECT_EQ(q.snapshot(), (DNSQueueStatus{0, 0, 0}));
  EXPECT_EQ(dnsQueueStatusJSON(DNSQueueStatus{3, 2, 1}).dump(), R"({"active":3,"waiting":2,"background":1})");
}

// Whether a request is granted at once in a given state; a refused one waits until its
// deadline and then fails with the deadline's error, leaving the queue as it was.
TEST_F(DNSPriorityQueueTest, GrantDecisions) {
  struct Case {
    const char* name;
    int foregroundActive;
    int backgroundActive;
    bool background;
    bool granted;
  };
  const Case cases[] = {
      {"foreground below the limit", 31, 0, false, true},
      {"33rd foreground waits", 32, 0, false, false},
      {"background with two free slots", 30, 0, true, true},
      {"background with one free slot", 31, 0, true, false},
      {"second background slot", 0, 1, true, false},
      {"foreground beside a background slot", 30, 1, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    dnsPriorityQueue q{clock};
    auto fg = hold(q, c.foregroundActive, false, 32);
    auto bg = hold(q, c.backgroundActive, true, 32);
    // The road's quick grant decides alike, and a declined one changes nothing.
    DNSQueueRelease now = q.acquireAtOnce(far(), c.background, 32);
    EXPECT_EQ(now.held(), c.granted) << "at once";
    now();
    auto r = askWithin(q, 20ms, c.background, 32);
    EXPECT_EQ(r.has_value(), c.granted);
    if (!r) {
      EXPECT_TRUE(r.error().is(errDNSDeadlineExceeded));
    }
    const int extra = r ? 1 : 0;
    EXPECT_EQ(q.snapshot(), (DNSQueueStatus{c.foregroundActive + c.backgroundActive + extra, 0,
                                            c.backgroundActive + ((r && c.background) ? 1 : 0)}));
  }
}

TEST_F(DNSPriorityQueueTest, QuickGrantDeclinesBehindWaitersAndPastTheDeadline) {
  dnsPriorityQueue q{clock};
  EXPECT_FALSE(q.acquireAtOnce(clock.steadyNow(), false, 32).held()) << "deadline reached";
  auto held = hold(q, 31, false, 32);
  auto waiter = std::async(std::launch::async, [&] { return q.acquireSync(far(), true, 32); });
  ASSERT_TRUE(eventually([&] { return q.snapshot().Waiting == 1; }));
  // A slot is free, but a request waits: the quick grant never passes it.
  EXPECT_FALSE(q.acquireAtOnce(far(), false, 32).held());
  EXPECT_EQ(q.snapshot(), (DNSQueueStatus{31, 1, 0}));
  held.back()();
  auto r = waiter.get();
  ASSERT_TRUE(r.has_value());
  DNSQueueRelease now = q.acquireAtOnce(far(), false, 32);
  EXPECT_TRUE(now.held());
  EXPECT_EQ(q.snapshot(), (DNSQueueStatus{32, 0, 1}));
  now();
  EXPECT_EQ(q.snapshot(), (DNSQueueStatus{31, 0, 1}));
}

TEST_F(DNSPriorityQueueTest, WaiterIsGrantedWhenASlotIsReleased) {
  dnsPriorityQueue q{clock};
  auto held = hold(q, 32, false, 32);
  auto waiter = std::async(std::launch::async, [&] { return q.acquireSync(far(), false, 32); });
  ASSERT_TRUE(eventually([&] { return q.snapshot().Waiting == 1; }));
  held.back()();
  auto r = waiter.get();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(q.snapshot(), (DNSQueueStatus{32, 0, 0}));
}

// The reader reads no more queries than the waiting places left would take.
TEST_F(DNSPriorityQueueTest, WaitingRoomCountsTheFreeWaitingPlaces) {
  dnsPriorityQueue q{clock};
  auto held = hold(q, 1, false, 1);
  EXPECT_EQ(q.waitingRoom(), kDNSQueueMaxWaiters) << "a slot taken leaves every waiting place";
  // Each waiter gives its slot back at once, so the next in line gets it.
  std::vector<std::future<bool>> waiters;
  for (int i = 0; i < 3; ++i) {
    waiters.push_back(std::async(std::launch::async, [&] {
      auto r = q.acquireSync(far(), false, 1);
      if (r) (*r)();
      return r.has_value();
    }));
  }
  ASSERT_TRUE(eventually([&] { return q.snapshot().Waiting == 3; }));
  EXPECT_EQ(q.waitingRoom(), kDNSQueueMaxWaiters - 3);
  held[0]();
  for (auto& w : waiters) EXPECT_TRUE(w.get());
  EXPECT_EQ(q.waitingRoom(), kDNSQueueMaxWaiters);
}

// A coroutine's grant wakes it on its own context and never inside the releasing call, whether
// the slot is given back by another thread or by a handler of the waiter's own context.
TEST_F(DNSPriorityQueueTest, AWaitingCoroutineResumesOnItsContextAfterTheReleaseReturns) {
  for (const bool fromItsOwnContext : {false, true}) {
    SCOPED_TRACE(fromItsOwnContext ? "released on the waiter's context" : "released by another thread");
    dnsPriorityQueue q{clock};
    auto held = hold(q, 1, false, 1);
    asio::io_context io(1);
    auto work = asio::make_work_guard(io);
    std::atomic<bool> resumed{false};
    std::thread::id resumedOn;
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto r = co_await q.acquire(far(), false, 1);
          EXPECT_TRUE(r.has_value());
          resumedOn = std::this_thread::get_id();
          resumed = true;
        },
        asio::detached);
    std::thread runner([&] { io.run(); });
    ASSERT_TRUE(eventually([&] { return q.snapshot().Waiting == 1; }));
    if (fromItsOwnContext) {
      std::promise<bool> resumedInside;
      asio::post(io, [&] {
        held[0]();
        resumedInside.set_value(resumed.load());
      });
      EXPECT_FALSE(resumedInside.get_future().get());
    } else {
      held[0]();
    }
    EXPECT_TRUE(eventually([&] { return resumed.load(); }));
    const std::thread::id runnerId = runner.get_id();
    work.reset();
    runner.join();
    EXPECT_EQ(resumedOn, runnerId);
    EXPECT_EQ(q.snapshot(), (DNSQueueStatus{0, 0, 0})) << "the coroutine's slot went with its frame";
  }
}

TEST_F(DNSPriorityQueueTest, ForegroundIsGrantedBeforeAnEarlierBackgroundWaiter) {
  dnsPriorityQueue q{clock};
  auto held = hold(q, 4, false, 4);
  std::atomic<int> order{0};
  std::atomic<int> backgroundAt{0};
  std::atomic<int> foregroundAt{0};
  auto bg = std::async(std::launch::async, [&] {
    auto r = q.acquireSync(far(), true, 4);
    backgroundAt = ++order;
    return r;
  });
  ASSERT_TRUE(eventually([&] { return q.snapshot().Waiting == 1; }));
  auto fg = std::async(std::launch::async, [&] {
    auto r = q.acquireSync(far(), false, 4);
    foregroundAt = ++order;
    return r;
  });
  ASSERT_TRUE(eventually([&] { return q.snapshot().Waiting == 2; }));

  held[0]();  // one free slot: the foreground waiter takes it
  auto fgSlot = fg.get();
  ASSERT_TRUE(fgSlot.has_value());
  EXPECT_EQ(q.snapshot(), (DNSQueueStatus{4, 1, 0}));
  held[1]();  // one free slot again: background needs two
  EXPECT_EQ(q.snapshot(), (DNSQueueStatus{3, 1, 0}));
  held[2]();
  auto bgSlot = bg.get();
  ASSERT_TRUE(bgSlot.has_value());
  EXPECT_EQ(q.snapshot(), (DNSQueueStatus{3, 0, 1}));
  EXPECT_EQ(foregroundAt.load(), 1);
  EXPECT_EQ(backgroundAt.load(), 2);
}

TEST_F(DNSPriorityQueueTest, FullWaitingListTurnsAwayAtOnce) {
  asio::io_context io;
  dnsPriorityQueue q{clock};
  auto held = hold(q, 1, false, 1);
  std::atomic<int> granted{0};
  for (std::size_t i = 0; i < kDNSQueueMaxWaiters; ++i) {
    asio::co_spawn(
        io,
        [&]() -> asio::awaitable<void> {
          auto r = co_await q.acquire(far(), false, 1);
          if (r) {
            ++granted;
            (*r)();
          }
        },
        asio::detached);
  }
  auto work = asio::make_work_guard(io);
  EXPECT_FALSE(q.full());
  EXPECT_EQ(q.waitingRoom(), kDNSQueueMaxWaiters);
  std::thread runner([&] { io.run(); });
  ASSERT_TRUE(eventually([&] { return q.snapshot().Waiting == static_cast<int>(kDNSQueueMaxWaiters); }));
  EXPECT_TRUE(q.full());  // what the reader looks at before it reads more than one query
  EXPECT_EQ(q.waitingRoom(), 0u);

  auto refused = q.acquireSync(far(), false, 1);
  ASSERT_FALSE(refused.has_value());
  EXPECT_TRUE(refused.error().is(errDNSQueueBusy));
  EXPECT_EQ(refused.error().message(), "очередь DNS занята; повторите запрос");
  // A coroutine is turned away the same way, and its limit is not taken: a limit of 32 would
  // let the waiters in at once.
  asio::io_context asker;
  auto asked = asio::co_spawn(asker, q.acquire(far(), false, 32), asio::use_future);
  asker.run();
  auto refusedToo = asked.get();
  ASSERT_FALSE(refusedToo.has_value());
  EXPECT_TRUE(refusedToo.error().is(errDNSQueueBusy));
  EXPECT_EQ(q.snapshot(), (DNSQueueStatus{1, static_cast<int>(kDNSQueueMaxWaiters), 0}));

  held[0]();  // each waiter in turn gets the one slot and gives it back
  EXPECT_TRUE(eventually([&] { return granted.load() == static_cast<int>(kDNSQueueMaxWaiters); }));
  work.reset();
  runner.join();
  EXPECT_EQ(q.snapshot(), (DNSQueueStatus{0, 0, 0}));
  EXPECT_FALSE(q.full());
}

TEST_F(DNSPriorityQueueTest, PassedDeadlineFailsWithoutJoining) {
  dnsPriorityQueue q{clock};
  auto held = hold(q, 2, false, 32);
  const auto past = clock.steadyNow() - 1ms;
  auto sync = q.acquireSync(past, false, 1);
  ASSERT_FALSE(sync.has_value());
  EXPECT_TRUE(sync.error().is(errDNSDeadlineExceeded));

  asio::io_context io;
  auto fut = asio::co_spawn(io, q.acquire(past, true, 1), asio::use_future);
  io.run();
  auto async = fut.get();
  ASSERT_FALSE(async.has_value());
  EXPECT_TRUE(async.error().is(errDNSDeadlineExceeded));
  // Neither joined nor changed the limit: a foreground request at limit 32 still gets in.
  EXPECT_EQ(q.snapshot(), (DNSQueueStatus{2, 0, 0}));
  EXPECT_TRUE(q.acquireSync(in(20ms), false, 32).has_value());
  EXPECT_EQ(clock.pendingAlarms(), 0u);
}

// A wait ends at its deadline on the queue's clock, not before, for a thread and a coroutine.
TEST_F(DNSPriorityQueueTest, WaitEndsAtItsDeadlineOnTheQueuesClock) {
  dnsPriorityQueue q{clock};
  auto held = hold(q, 1, false, 1);
  auto thread = std::async(std::launch::async, [&, deadline = in(2s)] { return q.acquireSync(deadline, false, 1); });
  asio::io_context io;
  auto coroutine = asio::co_spawn(io, q.acquire(in(2s), false, 1), asio::use_future);
  auto work = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  ASSERT_TRUE(eventually([&] { return q.snapshot().Waiting == 2; }));

  clock.advance(2s - 1ns);
  EXPECT_EQ(thread.wait_for(100ms), std::future_status::timeout);
  EXPECT_EQ(coroutine.wait_for(0s), std::future_status::timeout);
  EXPECT_EQ(q.snapshot().Waiting, 2);
  clock.advance(1ns);
  for (auto* waiting : {&thread, &coroutine}) {
    auto r = waiting->get();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is(errDNSDeadlineExceeded));
  }
  EXPECT_EQ(q.snapshot(), (DNSQueueStatus{1, 0, 0}));
  EXPECT_EQ(clock.pendingAlarms(), 0u);
  work.reset();
  runner.join();
}

TEST_F(DNSPriorityQueueTest, ShrunkLimitGrantsOnlyBelowIt) {
  dnsPriorityQueue q{clock};
  auto held = hold(q, 10, false, 32);
  auto waiter = std::async(std::launch::async, [&] { return q.acquireSync(far(), false, 4); });
  ASSERT_TRUE(eventually([&] { return q.snapshot().Waiting == 1; }));
  for (int i = 0; i < 6; ++i) {
    held[static_cast<std::size_t>(i)]();
    EXPECT_EQ(q.snapshot(), (DNSQueueStatus{9 - i, 1, 0})) << "after release " << i + 1;
  }
  held[6]();  // 3 remain active
  auto r = waiter.get();
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(q.snapshot(), (DNSQueueStatus{4, 0, 0}));
}

TEST_F(DNSPriorityQueueTest, ReleaseGivesBackOneSlotOnce) {
  dnsPriorityQueue q{clock};
  auto held = hold(q, 2, false, 32);
  auto bg = q.acquireSync(far(), true, 32);
  ASSERT_TRUE(bg.has_value());
  const DNSQueueRelease copy = held[0];
  held[0]();
  held[0]();
  copy();
  EXPECT_FALSE(copy.held());
  EXPECT_EQ(q.snapshot(), (DNSQueueStatus{2, 0, 1}));
  (*bg)();
  (*bg)();
  EXPECT_EQ(q.snapshot(), (DNSQueueStatus{1, 0, 0}));
  {
    DNSQueueRelease last = std::move(held[1]);
    held.clear();
    EXPECT_TRUE(last.held());
  }  // the last copy going away gives the slot back
  EXPECT_EQ(q.snapshot(), (DNSQueueStatus{0, 0, 0}));
}

TEST_F(DNSPriorityQueueTest, CancelledWaitLeavesTheList) {
  asio::io_context io;
  dnsPriorityQueue q{clock};
  auto held = hold(q, 1, false, 1);
  asio::cancellation_signal cancel;
  std::promise<Result<DNSQueueRelease>> done;
  asio::co_spawn(io, q.acquire(far(), false, 1),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, Result<DNSQueueRelease> r) {
                   EXPECT_FALSE(e);
                   done.set_value(std::move(r));
                 }));
  auto work = asio::make_work_guard(io);
  std::thread runner([&] { io.run(); });
  ASSERT_TRUE(eventually([&] { return q.snapshot().Waiting == 1; }));
  asio::post(io, [&] { cancel.emit(asio::cancellation_type::terminal); });
  auto r = done.get_future().get();
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().is(errDNSCanceled));
  EXPECT_EQ(q.snapshot(), (DNSQueueStatus{1, 0, 0}));
  EXPECT_EQ(clock.pendingAlarms(), 0u);  // the wait's deadline went with it
  held[0]();
  EXPECT_EQ(q.snapshot(), (DNSQueueStatus{0, 0, 0}));
  work.reset();
  runner.join();
}

// Grants racing deadlines from many threads and coroutines at once: every slot comes back,
// nobody holds more than the limit, and never two background slots at a time. `tick` runs
// beside them until they are done: the fake clock's deadlines pass only as it moves it.
void raceGrantsAndDeadlines(const Clock& clock, const std::function<void()>& tick) {
  constexpr int kLimit = 4;
  dnsPriorityQueue q{clock};
  auto in = [&clock](std::chrono::nanoseconds d) { return clock.steadyNow() + d; };
  std::atomic<int> holders{0};
  std::atomic<int> backgroundHolders{0};
  std::atomic<int> maxHolders{0};
  std::atomic<int> maxBackground{0};
  std::atomic<int> grants{0};
  auto useSlot = [&](bool background) {
    const int h = ++holders;
    int seen = maxHolders.load();
    while (h > seen && !maxHolders.compare_exchange_weak(seen, h)) {
    }
    if (background) {
      const int b = ++backgroundHolders;
      seen = maxBackground.load();
      while (b > seen && !maxBackground.compare_exchange_weak(seen, b)) {
      }
    }
    ++grants;
    std::this_thread::yield();
    if (background) --backgroundHolders;
    --holders;
  };

  asio::io_context io;
  for (int i = 0; i < 400; ++i) {
    asio::co_spawn(
        io,
        [&, i]() -> asio::awaitable<void> {
          const bool background = i % 3 == 0;
          auto r = co_await q.acquire(in(std::chrono::microseconds(50 + (i % 7) * 100)), background, kLimit);
          if (r) {
            useSlot(background);
            (*r)();
          }
        },
        asio::detached);
  }
  std::atomic<bool> done{false};
  std::thread ticker([&] {
    while (!done.load()) tick();
  });
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) threads.emplace_back([&] { io.run(); });
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&, t] {
      std::mt19937 rng(static_cast<unsigned>(t));
      for (int i = 0; i < 150; ++i) {
        const bool background = rng() % 4 == 0;
        auto r = q.acquireSync(in(std::chrono::microseconds(rng() % 400)), background, kLimit);
        if (r) {
          useSlot(background);
          (*r)();
        }
      }
    });
  }
  for (auto& t : threads) t.join();
  done = true;
  ticker.join();
  EXPECT_EQ(q.snapshot(), (DNSQueueStatus{0, 0, 0}));
  EXPECT_LE(maxHolders.load(), kLimit);
  EXPECT_LE(maxBackground.load(), 1);
  EXPECT_GT(grants.load(), 0);
}

TEST(DNSPriorityQueue, GrantsRacingRealDeadlinesNeverLeak) {
  raceGrantsAndDeadlines(systemClock(), [] { std::this_thread::sleep_for(1ms); });
}

TEST(DNSPriorityQueue, GrantsRacingDeadlinesOnTheFakeClockNeverLeak) {
  testing::FakeClock clock;
  raceGrantsAndDeadlines(clock, [&clock] {
    clock.advance(std::chrono::microseconds(50));
    std::this_thread::yield();
  });
  EXPECT_EQ(clock.pendingAlarms(), 0u);
}

}  // namespace
}  // namespace vk
