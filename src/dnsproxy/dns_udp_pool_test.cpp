// The pooled UDP sockets toward the upstream, seen from the server: which source port each
// query comes from.
#include "dnsproxy/dns_udp_pool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "dnsproxy/dns_exchange.h"
#include "dnsproxy/dns_udp_attempt.h"
#include "support/fake_clock.h"
#include "support/fake_upstream.h"

namespace vk {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using asio::ip::udp;

// Answers every query on a loopback port by reflecting it with QR set, except those whose
// identifier is kSilentID, and twice those whose identifier is kTwiceID; records the source
// port of each.
class PortRecordingServer {
 public:
  static constexpr std::uint16_t kSilentID = 0x5151;
  static constexpr std::uint16_t kTwiceID = 0x7272;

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
      if (id == kSilentID) continue;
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

class UDPPool : public ::testing::Test {
 protected:
  // One UDP exchange on the context, waited for on this thread.
  Result<DNSMessage> exchange(std::uint16_t id, std::chrono::milliseconds timeout = 10s) {
    const DNSMessage q = testing::FakeUpstream::buildQuery(id, "example.com", 1);
    auto fut = asio::co_spawn(io_,
                              exchangeDNSPacket(systemClock(), std::chrono::steady_clock::now() + timeout, "udp",
                                                dnsUpstreamAddress("127.0.0.1", server_.port()), q),
                              asio::use_future);
    io_.restart();
    io_.run();
    return fut.get();
  }

  PortRecordingServer server_;
  asio::io_context io_;
};

TEST_F(UDPPool, AnAnsweredSocketServesTheNextQuery) {
  ASSERT_TRUE(exchange(1));
  ASSERT_TRUE(exchange(2));
  ASSERT_TRUE(exchange(3));
  const auto ports = server_.sources();
  ASSERT_EQ(ports.size(), 3u);
  EXPECT_EQ(ports[0], ports[1]);
  EXPECT_EQ(ports[1], ports[2]);
}

TEST_F(UDPPool, ASocketWithoutItsAnswerIsNeverReused) {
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

// The copy of an answer that came after it waits on the socket that goes back to the pool; the
// next query on that socket reads it first and drops it, since it answers another query.
TEST_F(UDPPool, ACopyOfAnEarlierAnswerIsDroppedByTheNextQuery) {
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

TEST_F(UDPPool, ASocketIsRetiredAfterItsUses) {
  for (int i = 0; i < dnsUDPSocketLease::kMaxUses + 1; ++i) ASSERT_TRUE(exchange(static_cast<std::uint16_t>(i + 1)));
  const auto ports = server_.sources();
  ASSERT_EQ(ports.size(), static_cast<std::size_t>(dnsUDPSocketLease::kMaxUses + 1));
  for (int i = 1; i < dnsUDPSocketLease::kMaxUses; ++i) EXPECT_EQ(ports[static_cast<std::size_t>(i)], ports[0]) << i;
  EXPECT_NE(ports.back(), ports[0]);
}

TEST(UDPPoolContexts, EachContextHasItsOwnSockets) {
  PortRecordingServer server;
  const DNSMessage q = testing::FakeUpstream::buildQuery(7, "example.com", 1);
  // Both alive at once: a socket of the first could only reach the second through a shared pool.
  asio::io_context first;
  asio::io_context second;
  for (asio::io_context* io : {&first, &second}) {
    auto fut = asio::co_spawn(*io,
                              exchangeDNSPacket(systemClock(), std::chrono::steady_clock::now() + 10s, "udp",
                                                dnsUpstreamAddress("127.0.0.1", server.port()), q),
                              asio::use_future);
    io->run();
    ASSERT_TRUE(fut.get());
  }
  const auto ports = server.sources();
  ASSERT_EQ(ports.size(), 2u);
  EXPECT_NE(ports[0], ports[1]);
}

// Queries queued by one round of handlers leave only after that round, all of them, each on
// its own socket, and each attempt learns the outcome of its own send and receive: a socket that
// cannot send (here closed) fails alone, an attempt ended while its send is queued sends nothing,
// and the others get their answers, read by the receives started in the round.
TEST(UDPAttempts, QueriesQueuedInOneRoundLeaveAfterItEachWithItsOutcome) {
  PortRecordingServer server;
  asio::io_context io(1);
  const udp::endpoint to(asio::ip::make_address("127.0.0.1"), server.port());
  constexpr std::size_t kQueries = 6;
  constexpr std::size_t kClosed = 3;
  constexpr std::size_t kEnded = 4;
  std::vector<std::unique_ptr<udp::socket>> sockets;
  std::vector<DNSMessage> queries;
  for (std::size_t i = 0; i < kQueries; ++i) {
    sockets.push_back(std::make_unique<udp::socket>(io, udp::v4()));
    sockets.back()->connect(to);
    queries.push_back(testing::FakeUpstream::buildQuery(static_cast<std::uint16_t>(0x100 + i), "example.com", 1));
  }
  sockets[kClosed]->close();
  std::vector<std::unique_ptr<DNSUDPAttempt>> attempts(kQueries);
  std::vector<std::optional<boost::system::error_code>> outcomes(kQueries);
  std::vector<DNSMessage> received(kQueries, DNSMessage(512));
  std::size_t doneDuringRound = 99;
  bool sentDuringRound = true;
  std::optional<boost::system::error_code> closedSendError;
  asio::post(io, [&] {
    for (std::size_t i = 0; i < kQueries; ++i) {
      attempts[i] = std::make_unique<DNSUDPAttempt>(io.get_executor(), systemClock(),
                                                    std::chrono::steady_clock::now() + 10s, *sockets[i], queries[i]);
      sockets[i]->async_receive(asio::buffer(received[i]), [&, i](boost::system::error_code ec, std::size_t n) {
        outcomes[i] = ec;
        received[i].resize(n);
        if (i == kClosed) closedSendError = attempts[i]->sendError();
        if (i != kEnded) attempts[i].reset();
      });
    }
    attempts[kEnded].reset();  // its exchange ends before the round does
    doneDuringRound = static_cast<std::size_t>(
        std::count_if(outcomes.begin(), outcomes.end(), [](const auto& o) { return o.has_value(); }));
    sentDuringRound = !server.sources().empty();
    // After the round's sends: nothing will answer the ended attempt, so its owner ends its receive.
    asio::post(io, [&] { sockets[kEnded]->cancel(); });
  });
  io.run();
  EXPECT_EQ(doneDuringRound, 0u);
  EXPECT_FALSE(sentDuringRound);
  ASSERT_TRUE(closedSendError.has_value());
  EXPECT_TRUE(*closedSendError);
  for (std::size_t i = 0; i < kQueries; ++i) {
    ASSERT_TRUE(outcomes[i].has_value()) << i;
    if (i == kClosed) {
      EXPECT_TRUE(*outcomes[i]);
    } else if (i == kEnded) {
      EXPECT_EQ(*outcomes[i], boost::system::error_code(asio::error::operation_aborted));
    } else {
      EXPECT_FALSE(*outcomes[i]) << i << ": " << outcomes[i]->message();
      EXPECT_TRUE(dnsResponseMatchesQuery(queries[i], received[i])) << i << ": not its own answer";
    }
  }
  auto ports = server.sources();
  std::sort(ports.begin(), ports.end());
  EXPECT_EQ(ports.size(), kQueries - 2);
  EXPECT_EQ(std::adjacent_find(ports.begin(), ports.end()), ports.end()) << "two queries left from one socket";
}

// A send that fails on a socket that is still open (a datagram too long for UDP) reports its
// error and ends the receive started beside it, which could otherwise wait for an answer to a
// query that never left.
TEST(UDPAttempts, ASendThatFailsEndsItsReceive) {
  PortRecordingServer server;
  asio::io_context io(1);
  udp::socket socket(io, udp::v4());
  socket.connect(udp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  const DNSMessage tooLong(70000, 0);
  std::optional<DNSUDPAttempt> attempt;
  std::array<std::uint8_t, 512> into{};
  int calls = 0;
  boost::system::error_code outcome;
  boost::system::error_code sendError;
  asio::post(io, [&] {
    attempt.emplace(io.get_executor(), systemClock(), std::chrono::steady_clock::now() + 10s, socket, tooLong);
    socket.async_receive(asio::buffer(into), [&](boost::system::error_code ec, std::size_t) {
      ++calls;
      outcome = ec;
      sendError = attempt->sendError();
      EXPECT_FALSE(attempt->expired());
      attempt.reset();
    });
  });
  io.run_for(10s);  // a receive that nothing ends fails the test instead of holding it
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(outcome, boost::system::error_code(asio::error::operation_aborted));
  EXPECT_EQ(sendError, boost::system::error_code(asio::error::message_size)) << sendError.message();
  std::this_thread::sleep_for(20ms);
  EXPECT_TRUE(server.sources().empty());
}

// Attempts that get no answer end at their own deadlines, in the order those come, whatever the
// order they started in (the context has one timer for all, set for the earliest); one that
// ended before its deadline is never touched by it; and once no attempt is left, no timer keeps
// the context running. All on the fake clock, moved by hand.
TEST(UDPAttempts, DeadlinesEndTheirAttemptsInTheirOrderAndNothingElse) {
  PortRecordingServer server;
  testing::FakeClock clock;
  asio::io_context io(1);
  const udp::endpoint to(asio::ip::make_address("127.0.0.1"), server.port());
  // Started in this order; each query is one the server never answers.
  const std::vector<std::chrono::milliseconds> after{300ms, 100ms, 200ms, 150ms};
  constexpr std::size_t kEndedEarly = 3;
  const DNSMessage silent = testing::FakeUpstream::buildQuery(PortRecordingServer::kSilentID, "example.com", 1);
  std::vector<std::unique_ptr<udp::socket>> sockets;
  std::vector<std::unique_ptr<DNSUDPAttempt>> attempts(after.size());
  std::vector<std::array<std::uint8_t, 512>> into(after.size());
  struct Ended {
    std::size_t attempt;
    bool byDeadline;
    std::chrono::milliseconds at;  // on the clock, from the start
    bool operator==(const Ended&) const = default;
  };
  std::vector<Ended> ended;
  for (std::size_t i = 0; i < after.size(); ++i) {
    sockets.push_back(std::make_unique<udp::socket>(io, udp::v4()));
    sockets.back()->connect(to);
  }
  const auto start = clock.steadyNow();
  asio::post(io, [&] {
    for (std::size_t i = 0; i < after.size(); ++i) {
      attempts[i] = std::make_unique<DNSUDPAttempt>(io.get_executor(), clock, start + after[i], *sockets[i], silent);
      sockets[i]->async_receive(asio::buffer(into[i]), [&, i](boost::system::error_code ec, std::size_t) {
        EXPECT_EQ(ec, boost::system::error_code(asio::error::operation_aborted)) << i;
        ended.push_back(Ended{i, attempts[i] ? attempts[i]->expired() : false,
                              std::chrono::duration_cast<std::chrono::milliseconds>(clock.steadyNow() - start)});
        attempts[i].reset();
      });
    }
  });
  auto settle = [&] {
    io.restart();
    io.poll();
  };
  settle();
  attempts[kEndedEarly].reset();  // its exchange ends on its own; its receive stays
  for (const auto step : {50ms, 50ms, 50ms, 50ms, 50ms, 50ms, 100ms}) {
    clock.advance(step);
    settle();
  }
  sockets[kEndedEarly]->cancel();
  settle();
  const std::vector<Ended> want{{1, true, 100ms}, {2, true, 200ms}, {0, true, 300ms}, {kEndedEarly, false, 400ms}};
  ASSERT_EQ(ended.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) {
    EXPECT_EQ(ended[i].attempt, want[i].attempt) << i;
    EXPECT_EQ(ended[i].byDeadline, want[i].byDeadline) << i;
    EXPECT_EQ(ended[i].at.count(), want[i].at.count()) << i;
  }
  // Every attempt is gone: nothing is left to run, so run() returns at once.
  io.restart();
  io.run();
  EXPECT_TRUE(io.stopped());
}

}  // namespace
}  // namespace vk
