// The UDP attempts toward the upstream and the sockets that carry them, seen from the server:
// which source port each query comes from, and what each attempt ends with.
#include "dnsproxy/dns_udp_attempt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "dnsproxy/dns_exchange.h"
#include "dnsproxy/dns_send_pacing.h"
#include "support/fake_clock.h"
#include "support/fake_upstream.h"

namespace vk {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using asio::ip::udp;

// Answers every query on a loopback port by reflecting it with QR set, except those whose
// identifier is silent() (kSilentID among them), and twice those whose identifier is kTwiceID;
// records the source port of each.
class PortRecordingServer {
 public:
  static constexpr std::uint16_t kSilentID = 0x5151;
  static constexpr std::uint16_t kTwiceID = 0x7272;
  static bool silent(int id) { return (id >> 8) == (kSilentID >> 8); }

  PortRecordingServer()
      : socket_(io_, udp::endpoint(asio::ip::make_address("127.0.0.1"), 0)), port_(socket_.local_endpoint().port()) {
    thread_ = std::thread([this] { serve(); });
  }
  // A datagram too short for a header ends the serving thread.
  ~PortRecordingServer() {
    udp::socket stopper(io_, udp::v4());
    const std::uint8_t stop = 0;
    stopper.send_to(asio::buffer(&stop, 1), udp::endpoint(asio::ip::make_address("127.0.0.1"), port_));
    thread_.join();
  }
  std::uint16_t port() const { return port_; }
  std::vector<std::uint16_t> sources() {
    std::lock_guard lock(mu_);
    return sources_;
  }

 private:
  void serve() {
    std::vector<std::uint8_t> buf(65535);
    for (;;) {
      udp::endpoint from;
      boost::system::error_code ec;
      const std::size_t n = socket_.receive_from(asio::buffer(buf), from, 0, ec);
      if (ec || n < 12) return;
      {
        std::lock_guard lock(mu_);
        sources_.push_back(from.port());
      }
      const int id = (buf[0] << 8) | buf[1];
      if (silent(id)) continue;
      buf[2] |= 0x80;
      socket_.send_to(asio::buffer(buf.data(), n), from, 0, ec);
      if (id == kTwiceID) socket_.send_to(asio::buffer(buf.data(), n), from, 0, ec);
    }
  }

  asio::io_context io_;
  udp::socket socket_;
  const std::uint16_t port_;
  std::thread thread_;
  std::mutex mu_;
  std::vector<std::uint16_t> sources_;
};

class UDPSockets : public ::testing::Test {
 protected:
  // One UDP exchange on the context, waited for on this thread.
  Result<DNSMessage> exchange(std::uint16_t id, std::chrono::milliseconds timeout = 10s) {
    const DNSMessage q = testing::FakeUpstream::buildQuery(id, "example.com", 1);
    auto fut = asio::co_spawn(io_,
                              exchangeDNSPacket(systemClock(), std::chrono::steady_clock::now() + timeout,
                                                DNSTransport::udp, dnsUpstreamAddress("127.0.0.1", server_.port()), q),
                              asio::use_future);
    io_.restart();
    io_.run();
    return fut.get();
  }

  PortRecordingServer server_;
  asio::io_context io_;
};

TEST_F(UDPSockets, AnAnsweredSocketServesTheNextQuery) {
  ASSERT_TRUE(exchange(1));
  ASSERT_TRUE(exchange(2));
  ASSERT_TRUE(exchange(3));
  const auto ports = server_.sources();
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_EQ(ports[1], ports[2]);
}

TEST_F(UDPSockets, ASocketWithoutItsAnswerIsNeverReused) {
  ASSERT_TRUE(exchange(1));
  auto silent = exchange(PortRecordingServer::kSilentID, 100ms);
  ASSERT_FALSE(silent);
  EXPECT_TRUE(silent.error().is(errDNSExchangeTimeout)) << silent.error().message();
  ASSERT_TRUE(exchange(2));
  const auto ports = server_.sources();
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0], ports[1]) << "the answered socket was taken";
  EXPECT_NE(ports[1], ports[2]) << "the silent attempt's socket came back";
}

// The copy of an answer that came after it waits on the socket, which serves on; the next query
// on that socket reads it first and drops it, since it answers another query.
TEST_F(UDPSockets, ACopyOfAnEarlierAnswerIsDroppedByTheNextQuery) {
  ASSERT_TRUE(exchange(PortRecordingServer::kTwiceID));
  std::this_thread::sleep_for(50ms);  // the copy is queued by now
  auto next = exchange(2);
  ASSERT_TRUE(next) << next.error().message();
  ASSERT_GE(next->size(), 2u);
  EXPECT_EQ(((*next)[0] << 8) | (*next)[1], 2) << "the copy was taken for the answer";
  const auto ports = server_.sources();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0], ports[1]) << "the answered socket was taken";
}

TEST_F(UDPSockets, ASocketIsRetiredAfterItsUses) {
  for (int i = 0; i < DNSUDPAttempt::kSocketUses + 1; ++i) ASSERT_TRUE(exchange(static_cast<std::uint16_t>(i + 1)));
  const auto ports = server_.sources();
  ASSERT_EQ(ports.size(), static_cast<std::size_t>(DNSUDPAttempt::kSocketUses + 1));
  for (int i = 1; i < DNSUDPAttempt::kSocketUses; ++i) EXPECT_EQ(ports[static_cast<std::size_t>(i)], ports[0]) << i;
  EXPECT_NE(ports.back(), ports[0]);
}

TEST(UDPSocketContexts, EachContextHasItsOwnSockets) {
  PortRecordingServer server;
  const DNSMessage q = testing::FakeUpstream::buildQuery(7, "example.com", 1);
  // Both alive at once: a socket of the first could only serve the second if they shared it.
  asio::io_context first;
  asio::io_context second;
  for (asio::io_context* io : {&first, &second}) {
    auto fut = asio::co_spawn(*io,
                              exchangeDNSPacket(systemClock(), std::chrono::steady_clock::now() + 10s,
                                                DNSTransport::udp, dnsUpstreamAddress("127.0.0.1", server.port()), q),
                              asio::use_future);
    io->run();
    ASSERT_TRUE(fut.get());
  }
  const auto ports = server.sources();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_NE(ports[0], ports[1]);
}

// One attempt's outcome, once its wait has ended.
struct Outcome {
  std::optional<boost::system::error_code> ec;
  DNSMessage answer;
  std::chrono::steady_clock::time_point at;
};

// Starts an attempt whose wait records its outcome. The caller keeps the attempt until the
// context has run; one dropped before it ends never completes its wait.
std::unique_ptr<DNSUDPAttempt> start(asio::io_context& io, const Clock& clock, std::chrono::milliseconds timeout,
                                     const udp::endpoint& to, const DNSMessage& query, Outcome& out,
                                     asio::cancellation_slot slot = {}) {
  auto attempt = std::make_unique<DNSUDPAttempt>(io.get_executor(), clock, clock.steadyNow() + timeout, to, query);
  EXPECT_FALSE(attempt->startError()) << attempt->startError().message();
  attempt->async_wait(
      asio::bind_cancellation_slot(slot, [&out, &clock, a = attempt.get()](boost::system::error_code ec) {
        out.ec = ec;
        out.at = clock.steadyNow();
        if (!ec) out.answer = a->answer();
      }));
  return attempt;
}

// Each attempt test runs both ways a context can read and send: several datagrams per call
// where the system can, one per call as on Windows.
class UDPAttempts : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    if (!GetParam()) DNSUDPAttempt::useOneDatagramCalls(io.get_executor());
  }
  asio::io_context io{1};
};

INSTANTIATE_TEST_SUITE_P(Ways, UDPAttempts, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? std::string("Batched") : std::string("OneAtATime");
                         });

udp::endpoint onLoopback(std::uint16_t port) { return {asio::ip::make_address("127.0.0.1"), port}; }

DNSMessage queryWithID(std::uint16_t id, const char* name = "example.com") {
  return testing::FakeUpstream::buildQuery(id, name, 1);
}

// Once the context has fallen behind its listener, the queries of one round of handlers leave only
// after that round, all on one socket; each attempt gets its own answer; one dropped during the
// round sends nothing; and once every attempt has ended, nothing keeps the context running.
TEST_P(UDPAttempts, QueriesOfOneRoundLeaveAfterItOnOneSocketEachWithItsOwnAnswer) {
  DNSSendPacing::of(io.get_executor()).setBehind(true);
  PortRecordingServer server;
  constexpr std::size_t kQueries = 6;
  constexpr std::size_t kDropped = 4;
  std::vector<DNSMessage> queries;
  for (std::size_t i = 0; i < kQueries; ++i) queries.push_back(queryWithID(static_cast<std::uint16_t>(0x100 + i)));
  std::vector<std::unique_ptr<DNSUDPAttempt>> attempts(kQueries);
  std::vector<Outcome> outcomes(kQueries);
  bool sentDuringRound = true;
  asio::post(io, [&] {
    for (std::size_t i = 0; i < kQueries; ++i) {
      attempts[i] = start(io, systemClock(), 10s, onLoopback(server.port()), queries[i], outcomes[i]);
    }
    attempts[kDropped].reset();  // its exchange ends before the round does
    sentDuringRound = !server.sources().empty();
  });
  io.run();  // returns once no read and no deadline is left
  EXPECT_FALSE(sentDuringRound);
  for (std::size_t i = 0; i < kQueries; ++i) {
    if (i == kDropped) {
      EXPECT_FALSE(outcomes[i].ec.has_value());
      continue;
    }
    ASSERT_TRUE(outcomes[i].ec.has_value()) << i;
    EXPECT_FALSE(*outcomes[i].ec) << i << ": " << outcomes[i].ec->message();
    EXPECT_TRUE(dnsResponseMatchesQuery(queries[i], outcomes[i].answer)) << i << ": not its own answer";
  }
  const auto ports = server.sources();
  ASSERT_EQ(ports.size(), kQueries - 1);
  EXPECT_EQ(std::count(ports.begin(), ports.end(), ports[0]), static_cast<std::ptrdiff_t>(ports.size()));
}

// While the context keeps up with its listener, every kEarlyGroup queries of a round leave at
// once, within the round; the rest leave after it; all get their answers.
TEST_P(UDPAttempts, WhileTheContextKeepsUpQueriesLeaveInGroupsWithinTheRound) {
  PortRecordingServer server;
  constexpr std::size_t kQueries = DNSSendPacing::kEarlyGroup + 2;
  std::vector<DNSMessage> queries;
  for (std::size_t i = 0; i < kQueries; ++i) queries.push_back(queryWithID(static_cast<std::uint16_t>(0x300 + i)));
  std::vector<std::unique_ptr<DNSUDPAttempt>> attempts(kQueries);
  std::vector<Outcome> outcomes(kQueries);
  std::size_t sentDuringRound = 0;
  asio::post(io, [&] {
    for (std::size_t i = 0; i < kQueries; ++i) {
      attempts[i] = start(io, systemClock(), 10s, onLoopback(server.port()), queries[i], outcomes[i]);
    }
    // The group has left; the server may still be reading it. The rest wait for the round's end.
    for (int i = 0; i < 1000 && server.sources().size() < DNSSendPacing::kEarlyGroup; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    std::this_thread::sleep_for(20ms);
    sentDuringRound = server.sources().size();
  });
  io.run();
  EXPECT_EQ(sentDuringRound, DNSSendPacing::kEarlyGroup);
  for (std::size_t i = 0; i < kQueries; ++i) {
    ASSERT_TRUE(outcomes[i].ec.has_value()) << i;
    EXPECT_FALSE(*outcomes[i].ec) << i << ": " << outcomes[i].ec->message();
    EXPECT_TRUE(dnsResponseMatchesQuery(queries[i], outcomes[i].answer)) << i;
  }
  EXPECT_EQ(server.sources().size(), kQueries);
}

// While requests wait for an admission slot, each query leaves as it is started, even on a
// context that has fallen behind its listener: its slot is held until its answer is back.
TEST_P(UDPAttempts, WhileSlotsAreAwaitedEachQueryLeavesAtOnce) {
  DNSSendPacing& pacing = DNSSendPacing::of(io.get_executor());
  pacing.setBehind(true);
  pacing.setSlotsAwaited(true);
  PortRecordingServer server;
  constexpr std::size_t kQueries = 3;
  std::vector<DNSMessage> queries;
  for (std::size_t i = 0; i < kQueries; ++i) queries.push_back(queryWithID(static_cast<std::uint16_t>(0x500 + i)));
  std::vector<std::unique_ptr<DNSUDPAttempt>> attempts(kQueries);
  std::vector<Outcome> outcomes(kQueries);
  std::vector<std::size_t> seenAfterEach;
  asio::post(io, [&] {
    for (std::size_t i = 0; i < kQueries; ++i) {
      attempts[i] = start(io, systemClock(), 10s, onLoopback(server.port()), queries[i], outcomes[i]);
      for (int wait = 0; wait < 1000 && server.sources().size() <= i; ++wait) std::this_thread::sleep_for(10ms);
      seenAfterEach.push_back(server.sources().size());
    }
  });
  io.run();
  EXPECT_EQ(seenAfterEach, (std::vector<std::size_t>{1, 2, 3}));
  for (std::size_t i = 0; i < kQueries; ++i) {
    ASSERT_TRUE(outcomes[i].ec.has_value()) << i;
    EXPECT_FALSE(*outcomes[i].ec) << i << ": " << outcomes[i].ec->message();
    EXPECT_TRUE(dnsResponseMatchesQuery(queries[i], outcomes[i].answer)) << i;
  }
}

// The answer ends its attempt's wait in the very handler that reads it off the socket, not in a
// handler posted after it: the handlers run are the round that starts the attempt, the send
// after it, then the read.
TEST_P(UDPAttempts, AnAnswerEndsItsWaitInTheHandlerThatReadsIt) {
  PortRecordingServer server;
  const DNSMessage query = queryWithID(0x600);
  std::unique_ptr<DNSUDPAttempt> attempt;
  Outcome outcome;
  asio::post(io, [&] { attempt = start(io, systemClock(), 10s, onLoopback(server.port()), query, outcome); });
  ASSERT_EQ(io.run_one(), 1u);  // the round
  ASSERT_TRUE(attempt);
  EXPECT_TRUE(server.sources().empty());
  ASSERT_EQ(io.run_one(), 1u);  // its send
  EXPECT_FALSE(outcome.ec.has_value());
  ASSERT_EQ(io.run_one(), 1u);  // the read of its answer
  ASSERT_TRUE(outcome.ec.has_value()) << "the wait ends a handler later";
  EXPECT_FALSE(*outcome.ec) << outcome.ec->message();
  EXPECT_TRUE(dnsResponseMatchesQuery(query, outcome.answer));
  attempt.reset();
  io.run();
}

// An answered attempt's waiter runs while the read that answered it is still on the stack: it
// may end its attempt and start the next one toward the same server right there, many in a row,
// each answered on the one socket.
TEST_P(UDPAttempts, AnAnsweredWaiterStartsTheNextAttemptAtOnce) {
  PortRecordingServer server;
  constexpr std::size_t kChain = 20;
  std::vector<DNSMessage> queries;
  for (std::size_t i = 0; i < kChain; ++i) queries.push_back(queryWithID(static_cast<std::uint16_t>(0x700 + i)));
  std::unique_ptr<DNSUDPAttempt> current;
  std::size_t answered = 0;
  std::function<void(std::size_t)> next = [&](std::size_t i) {
    current = std::make_unique<DNSUDPAttempt>(io.get_executor(), systemClock(), systemClock().steadyNow() + 10s,
                                              onLoopback(server.port()), queries[i]);
    current->async_wait([&, i, a = current.get()](boost::system::error_code ec) {
      EXPECT_FALSE(ec) << i << ": " << ec.message();
      if (ec) return;
      EXPECT_TRUE(dnsResponseMatchesQuery(queries[i], a->answer())) << i;
      ++answered;
      if (i + 1 < kChain) {
        next(i + 1);  // the answered attempt goes here, inside its own wait's end
      } else {
        current.reset();
      }
    });
  };
  asio::post(io, [&] { next(0); });
  io.run();
  EXPECT_EQ(answered, kChain);
  const auto ports = server.sources();
  ASSERT_EQ(ports.size(), kChain);
  EXPECT_EQ(std::count(ports.begin(), ports.end(), ports[0]), static_cast<std::ptrdiff_t>(kChain));
}

// Two queries in flight with one identifier cannot share a socket, whose answers are told apart
// by it: the second takes another, and each still gets its own answer.
TEST_P(UDPAttempts, OneIdentifierTwiceInFlightTakesTwoSockets) {
  PortRecordingServer server;
  const DNSMessage first = queryWithID(0x4242, "one.example");
  const DNSMessage second = queryWithID(0x4242, "two.example");
  Outcome a;
  Outcome b;
  std::unique_ptr<DNSUDPAttempt> attemptA;
  std::unique_ptr<DNSUDPAttempt> attemptB;
  asio::post(io, [&] {
    attemptA = start(io, systemClock(), 10s, onLoopback(server.port()), first, a);
    attemptB = start(io, systemClock(), 10s, onLoopback(server.port()), second, b);
  });
  io.run();
  ASSERT_TRUE(a.ec && b.ec);
  EXPECT_FALSE(*a.ec);
  EXPECT_FALSE(*b.ec);
  EXPECT_TRUE(dnsResponseMatchesQuery(first, a.answer));
  EXPECT_TRUE(dnsResponseMatchesQuery(second, b.answer));
  const auto ports = server.sources();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_NE(ports[0], ports[1]);
}

// A query that cannot leave (too long for UDP) ends its attempt with the send's error, alone:
// the queries beside it in the same round leave and get their answers.
TEST_P(UDPAttempts, ASendThatFailsEndsItsAttemptAlone) {
  PortRecordingServer server;
  const DNSMessage before = queryWithID(1);
  const DNSMessage tooLong(70000, 0);
  const DNSMessage after = queryWithID(2);
  std::array<Outcome, 3> outcomes;
  std::vector<std::unique_ptr<DNSUDPAttempt>> attempts;
  asio::post(io, [&] {
    attempts.push_back(start(io, systemClock(), 10s, onLoopback(server.port()), before, outcomes[0]));
    attempts.push_back(start(io, systemClock(), 10s, onLoopback(server.port()), tooLong, outcomes[1]));
    attempts.push_back(start(io, systemClock(), 10s, onLoopback(server.port()), after, outcomes[2]));
  });
  io.run_for(10s);  // a wait that nothing ends fails the test instead of holding it
  ASSERT_TRUE(outcomes[0].ec && outcomes[1].ec && outcomes[2].ec);
  EXPECT_EQ(*outcomes[1].ec, boost::system::error_code(asio::error::message_size)) << outcomes[1].ec->message();
  EXPECT_FALSE(*outcomes[0].ec);
  EXPECT_FALSE(*outcomes[2].ec);
  EXPECT_TRUE(dnsResponseMatchesQuery(after, outcomes[2].answer));
  EXPECT_EQ(server.sources().size(), 2u);
}

// Attempts that get no answer end at their own deadlines, in the order those come, whatever the
// order they started in (the context has one timer for all, set for the earliest); one dropped
// before its deadline is never touched by it; and once no attempt is left, nothing keeps the
// context running. All on the fake clock, moved by hand.
TEST_P(UDPAttempts, DeadlinesEndTheirAttemptsInTheirOrderAndNothingElse) {
  PortRecordingServer server;
  testing::FakeClock clock;
  // Started in this order; the server answers none of them.
  const std::vector<std::chrono::milliseconds> after{300ms, 100ms, 200ms, 150ms};
  constexpr std::size_t kDropped = 3;
  std::vector<DNSMessage> queries;
  for (std::size_t i = 0; i < after.size(); ++i) {
    queries.push_back(queryWithID(static_cast<std::uint16_t>(PortRecordingServer::kSilentID - i)));
  }
  std::vector<std::unique_ptr<DNSUDPAttempt>> attempts(after.size());
  std::vector<Outcome> outcomes(after.size());
  const auto begin = clock.steadyNow();
  asio::post(io, [&] {
    for (std::size_t i = 0; i < after.size(); ++i) {
      attempts[i] = start(io, clock, after[i], onLoopback(server.port()), queries[i], outcomes[i]);
    }
  });
  auto settle = [&] {
    io.restart();
    io.poll();
  };
  settle();
  attempts[kDropped].reset();  // its exchange ends on its own
  std::vector<std::size_t> order;
  for (const auto step : {50ms, 50ms, 50ms, 50ms, 50ms, 50ms, 100ms}) {
    clock.advance(step);
    settle();
    for (std::size_t i = 0; i < after.size(); ++i) {
      if (outcomes[i].ec && std::find(order.begin(), order.end(), i) == order.end()) order.push_back(i);
    }
  }
  EXPECT_EQ(order, (std::vector<std::size_t>{1, 2, 0}));
  for (const std::size_t i : order) {
    EXPECT_EQ(*outcomes[i].ec, boost::system::error_code(asio::error::timed_out)) << i;
    EXPECT_EQ(std::chrono::duration_cast<std::chrono::milliseconds>(outcomes[i].at - begin).count(), after[i].count())
        << i;
  }
  EXPECT_FALSE(outcomes[kDropped].ec.has_value());
  // Every attempt has ended: nothing is left to run, so run() returns at once.
  io.restart();
  io.run();
  EXPECT_TRUE(io.stopped());
}

// The awaiting side's cancellation ends that attempt alone, at once; the other attempt on the same
// socket waits on until its own deadline.
TEST_P(UDPAttempts, ACancelledWaitEndsOnlyItsAttempt) {
  PortRecordingServer server;
  testing::FakeClock clock;
  const DNSMessage cancelled = queryWithID(PortRecordingServer::kSilentID);
  const DNSMessage waiting = queryWithID(PortRecordingServer::kSilentID - 1);
  asio::cancellation_signal signal;
  Outcome a;
  Outcome b;
  std::unique_ptr<DNSUDPAttempt> attemptA;
  std::unique_ptr<DNSUDPAttempt> attemptB;
  asio::post(io, [&] {
    attemptA = start(io, clock, 1s, onLoopback(server.port()), cancelled, a, signal.slot());
    attemptB = start(io, clock, 1s, onLoopback(server.port()), waiting, b);
  });
  io.poll();
  ASSERT_TRUE(attemptA && attemptB);
  signal.emit(asio::cancellation_type::terminal);
  signal.emit(asio::cancellation_type::terminal);  // a second signal finds nothing to end
  io.restart();
  io.poll();
  ASSERT_TRUE(a.ec.has_value());
  EXPECT_EQ(*a.ec, boost::system::error_code(asio::error::operation_aborted));
  EXPECT_FALSE(b.ec.has_value());
  clock.advance(1s);
  io.restart();
  io.run();
  ASSERT_TRUE(b.ec.has_value());
  EXPECT_EQ(*b.ec, boost::system::error_code(asio::error::timed_out));
  // Unanswered, so the server may still be reading them.
  for (int i = 0; i < 1000 && server.sources().size() < 2; ++i) std::this_thread::sleep_for(10ms);
  const auto ports = server.sources();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_EQ(ports[0], ports[1]);
}

// Datagrams that answer nothing (another identifier, another question) are dropped, however many
// wait on the socket, more than one read takes: the answer behind them is still taken.
TEST_P(UDPAttempts, DatagramsThatAnswerNothingAreDroppedAndTheAnswerBehindThemTaken) {
  udp::socket server(io, onLoopback(0));
  const DNSMessage query = queryWithID(0x2222, "asked.example");
  std::thread serving([&] {
    std::vector<std::uint8_t> buf(512);
    udp::endpoint from;
    const std::size_t n = server.receive_from(asio::buffer(buf), from);
    buf.resize(n);
    buf[2] |= 0x80;
    DNSMessage otherQuestion = testing::FakeUpstream::buildQuery(0x2222, "other.example", 1);
    otherQuestion[2] |= 0x80;
    for (int i = 0; i < 40; ++i) {
      DNSMessage otherID = buf;
      otherID[1] = static_cast<std::uint8_t>(i);  // never 0x22
      server.send_to(asio::buffer(i % 2 == 0 ? otherID : otherQuestion), from);
    }
    server.send_to(asio::buffer(buf), from);
  });
  Outcome out;
  std::unique_ptr<DNSUDPAttempt> attempt;
  asio::post(io, [&] { attempt = start(io, systemClock(), 10s, server.local_endpoint(), query, out); });
  io.run_for(10s);
  serving.join();
  ASSERT_TRUE(out.ec.has_value());
  EXPECT_FALSE(*out.ec) << out.ec->message();
  EXPECT_TRUE(dnsResponseMatchesQuery(query, out.answer));
}

// A socket error says nothing of which attempt it belongs to: an unreachable port ends every
// attempt on the socket with it, at once rather than at their deadlines, whether the system
// reports it to a read or to the next send.
TEST_P(UDPAttempts, AnUnreachablePortEndsEveryAttemptOnItsSocket) {
  std::uint16_t closedPort = 0;
  {
    udp::socket probe(io, onLoopback(0));
    closedPort = probe.local_endpoint().port();
  }
  const DNSMessage first = queryWithID(1);
  const DNSMessage second = queryWithID(2);
  Outcome a;
  Outcome b;
  std::unique_ptr<DNSUDPAttempt> attemptA;
  std::unique_ptr<DNSUDPAttempt> attemptB;
  asio::post(io, [&] {
    attemptA = start(io, systemClock(), 10s, onLoopback(closedPort), first, a);
    attemptB = start(io, systemClock(), 10s, onLoopback(closedPort), second, b);
  });
  const auto began = std::chrono::steady_clock::now();
  io.run_for(10s);
  EXPECT_LT(std::chrono::steady_clock::now() - began, 5s);
  ASSERT_TRUE(a.ec && b.ec);
  EXPECT_EQ(*a.ec, boost::system::error_code(asio::error::connection_refused)) << a.ec->message();
  EXPECT_EQ(*b.ec, boost::system::error_code(asio::error::connection_refused)) << b.ec->message();
}

}  // namespace
}  // namespace vk
