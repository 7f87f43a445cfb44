/*
 * Checks DNS forwarding on three levels: plain message matching, the retry ladder over a scripted
 * exchange, and whole forwardings through loopback sockets to a fake upstream. The ladder tests
 * run one coroutine to its end on a local I/O context and then read the recorded calls. The
 * forwarding tests keep I/O on its own thread while the test thread moves a fake clock, so their
 * order matters: start the forwarding, wait until its query or its place in the queue is seen,
 * then advance. Queue, health tracker and clock belong to the fixture, so each test can check
 * returned slots and recorded outcomes afterwards.
 */
#include "dnsproxy/dns_exchange.h"

#include <gtest/gtest.h>

#include <atomic>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/format.h"
#include "dnsproxy/dns_health.h"
#include "support/fake_clock.h"
#include "support/fake_upstream.h"

namespace vk {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;
using testing::FakeARecord;
using testing::FakeDNSAction;
using testing::FakeUpstream;
using testing::FakeUpstreamOptions;

// What the gateway check says when routing through the VPN is not allowed.
const ErrorKind kGatewayBlocked{"VPN недоступен или служба останавливается"};

// The tests patch the raw bytes by the DNS header's layout: bytes 0 and 1 are the identifier, byte
// 2 holds QR (0x80) and the opcode, byte 5 is the low byte of the question count.
DNSMessage query(std::uint16_t id = 0x1234, std::string_view name = "example.com", std::uint16_t type = 1) {
  return FakeUpstream::buildQuery(id, name, type);
}

// In the order the upstream recorded them, so that what went over the wire can be compared with
// what the trace claims.
std::vector<std::string> transports(const FakeUpstream& up) {
  std::vector<std::string> out;
  for (const auto& q : up.queries()) out.push_back(q.transport);
  return out;
}

TEST(DNSQuestionIdentity, ReadsOneQuestionOnly) {
  // Type 28 (AAAA) and class 1 (IN) are two big-endian 16-bit numbers, hence the expected bytes 0,
  // 28, 0, 1. The mixed case shows that the name is lower-cased.
  const DNSMessage q = query(1, "Mail.Example.COM", 28);
  auto id = dnsQuestionIdentity(q);
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->name, "mail.example.com");
  EXPECT_EQ(id->typeClass, (std::array<std::uint8_t, 4>{0, 28, 0, 1}));

  DNSMessage two = q;
  // Just the count changes: the message claims two questions while it still carries one.
  two[5] = 2;
  DNSMessage none = q;
  none[5] = 0;
  // One byte short of a whole class field; the 11-byte message below is one short of the 12-byte
  // header.
  DNSMessage cut(q.begin(), q.end() - 1);
  for (const DNSMessage& bad : {two, none, cut, DNSMessage(q.begin(), q.begin() + 11)}) {
    EXPECT_FALSE(dnsQuestionIdentity(bad).has_value());
  }
}

TEST(DNSResponseMatchesQuery, ChecksIdentifierFlagsAndQuestion) {
  const DNSMessage q = query(0xabcd, "example.com");
  const DNSMessage good = FakeUpstream::buildAnswer(q, {{"203.0.113.10", 60}});
  struct Case {
    const char* name;
    DNSMessage answer;
    bool matches;
  };
  // Works on a copy of the good answer, so each case differs from it in a single byte.
  auto changed = [&](std::size_t at, std::uint8_t value) {
    DNSMessage a = good;
    a[at] = value;
    return a;
  };
  // These three keep the identifier 0xabcd, so only the question can decide the outcome.
  const DNSMessage mixedCase = FakeUpstream::buildAnswer(query(0xabcd, "EXAMPLE.com"), {});
  const DNSMessage otherName = FakeUpstream::buildAnswer(query(0xabcd, "example.org"), {});
  const DNSMessage otherType = FakeUpstream::buildAnswer(query(0xabcd, "example.com", 28), {});
  // "example.com" takes 1+7+1+3+1 = 13 bytes on the wire. With the 12-byte header, two bytes of
  // type and the class's high byte, this is offset 28.
  const std::size_t classLow = 12 + 13 + 3;  // after the name and the type
  // The same message with its question's name moved behind the question, the name a pointer.
  auto pointed = [](const DNSMessage& m) {
    const std::size_t nameEnd = 12 + 13;
    DNSMessage out(m.begin(), m.begin() + 12);
    // In the rebuilt message the name follows the header (12), the pointer (2) and type with class
    // (4), so it starts at offset 18.
    const std::size_t target = 12 + 2 + 4;
    // The two top bits mark a compression pointer and the other 14 hold the offset: 18 becomes
    // 0xc0 0x12.
    out.insert(out.end(), {static_cast<std::uint8_t>(0xc0 | (target >> 8)), static_cast<std::uint8_t>(target & 0xff)});
    out.insert(out.end(), m.begin() + nameEnd, m.begin() + nameEnd + 4);
    // Whatever followed the question in `m` is left out while the header's counts stay, so a match
    // here rests on header and question alone.
    out.insert(out.end(), m.begin() + 12, m.begin() + nameEnd);
    return out;
  };
  // Byte 1 goes from 0xcd to 0xce, the nearest wrong identifier. In byte 2, masking with 0x7f
  // clears QR alone, and 0x10 lies inside the opcode bits (0x78), so each flag case breaks one
  // condition.
  const Case cases[] = {
      {"the answer", good, true},
      {"a mixed-case echo of the name", mixedCase, true},
      {"another identifier", changed(1, 0xce), false},
      {"QR clear", changed(2, static_cast<std::uint8_t>(good[2] & 0x7f)), false},
      {"another opcode", changed(2, static_cast<std::uint8_t>(good[2] | 0x10)), false},
      {"another name", otherName, false},
      {"another type", otherType, false},
      {"another class", changed(classLow, 3), false},
      {"two questions", changed(5, 2), false},
      {"cut to 11 bytes", DNSMessage(good.begin(), good.begin() + 11), false},
      {"the question through a pointer", pointed(good), true},
      {"another name through a pointer", pointed(otherName), false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dnsResponseMatchesQuery(q, c.answer), c.matches) << c.name;
  }
  // The length rule holds for the query too, not just for the answer.
  EXPECT_FALSE(dnsResponseMatchesQuery(DNSMessage(q.begin(), q.begin() + 11), good));
  // A query whose own question is a pointer is read the long way too.
  DNSMessage pointedQuery = pointed(q);
  EXPECT_TRUE(dnsResponseMatchesQuery(pointedQuery, good));
  EXPECT_TRUE(dnsResponseMatchesQuery(pointedQuery, mixedCase));
  EXPECT_FALSE(dnsResponseMatchesQuery(pointedQuery, otherName));
}

TEST(DNSUpstreamAddress, BracketsIPv6) {
  EXPECT_EQ(dnsUpstreamAddress("127.0.0.53", 53), "127.0.0.53:53");
  // Without brackets the port would read as one more group of the address.
  EXPECT_EQ(dnsUpstreamAddress("fe80::1", 53), "[fe80::1]:53");
  EXPECT_EQ(dnsUpstreamAddress("::1", 5353), "[::1]:5353");
}

// The ladder over a scripted exchange on the fake clock: each call gets the next outcome and is
// recorded. With `spend`, each attempt uses up its whole budget first, as a time-out does.
class Ladder : public ::testing::Test {
 protected:
  struct Call {
    std::string transport;
    std::chrono::nanoseconds budget;  // the attempt's deadline, from the moment of the call
  };

  // Returns when the ladder has ended. The recorded calls start afresh on each run, but the fake
  // clock keeps the time that earlier runs spent.
  DNSLadderResult run(std::vector<Result<DNSMessage>> outcomes, DNSMessage q, DNSReadinessCheckFn readiness = {},
                      std::chrono::nanoseconds overall = kDNSForwardBudget, bool spend = false) {
    calls_.clear();
    // Shared, so each copy of the exchange function reads the same script.
    auto script = std::make_shared<std::vector<Result<DNSMessage>>>(std::move(outcomes));
    DNSExchangeOperationFn exchange = [this, script, spend](
                                          DNSDeadline deadline, DNSTransport transport, std::string,
                                          std::span<const std::uint8_t>) -> asio::awaitable<Result<DNSMessage>> {
      // Recorded before any time is spent, so it shows the whole budget the ladder granted.
      calls_.push_back({std::string(dnsTransportName(transport)), deadline - clock_.steadyNow()});
      // Lands exactly on the attempt's deadline, which makes the trace's duration the plain sum of
      // the budgets.
      if (spend) clock_.advance(deadline - clock_.steadyNow());
      const std::size_t n = calls_.size() - 1;
      // A call beyond the script fails instead of reading past its end, and it still shows up in
      // `calls_`.
      co_return n < script->size() ? (*script)[n] : Result<DNSMessage>(fail("script ended"));
    };
    asio::io_context io;
    // Spawning only queues the coroutine; it runs inside io.run(), which returns once no work is
    // left. The result is then ready and get() does not wait.
    auto fut = asio::co_spawn(io,
                              resilientDNSExchange(clock_.steadyNow() + overall, std::move(q), "127.0.0.1:53", exchange,
                                                   std::move(readiness), clock_),
                              asio::use_future);
    io.run();
    return fut.get();
  }

  std::vector<std::string> callTransports() const {
    std::vector<std::string> out;
    for (const auto& c : calls_) out.push_back(c.transport);
    return out;
  }

  testing::FakeClock clock_;
  std::vector<Call> calls_;
};

TEST_F(Ladder, RefusesWhatIsNoQuery) {
  DNSMessage qr = query();
  qr[2] |= 0x80;
  DNSMessage twoQuestions = query();
  twoQuestions[5] = 2;
  // QR set, a question count of two, and a message shorter than the 12-byte header.
  for (const DNSMessage& bad : {qr, twoQuestions, DNSMessage(11, 0)}) {
    // The script is empty, so an attempt made by mistake would be seen in `calls_`.
    auto r = run({}, bad);
    ASSERT_FALSE(r.answer.has_value());
    EXPECT_EQ(r.answer.error().message(), "некорректный DNS-запрос");
    EXPECT_EQ(r.trace, dnsExchangeTrace{});
    EXPECT_TRUE(calls_.empty());
  }
}

TEST_F(Ladder, StepsTheirTransportsAndTimeouts) {
  const DNSMessage q = query();
  const Error timeout("udp 127.0.0.1:53: нет ответа в срок", errDNSExchangeTimeout);
  auto r = run({fail(timeout), fail(Error("second")), fail(Error("third"))}, q, {}, kDNSForwardBudget, true);
  ASSERT_FALSE(r.answer.has_value());
  // The returned error is the last attempt's, while the trace keeps the first one's text as the
  // reason for retrying.
  EXPECT_EQ(r.answer.error().message(), "third");
  EXPECT_EQ(callTransports(), (std::vector<std::string>{"udp", "udp", "tcp"}));
  EXPECT_EQ(r.trace.transport, "UDP → UDP → TCP");
  EXPECT_EQ(r.trace.attempts, 3);
  EXPECT_EQ(r.trace.retryReason, timeout.message());
  // The real ladder: 1 s, 1.5 s and 2.5 s, each attempt timed out in full, 5 s in all.
  ASSERT_EQ(calls_.size(), 3u);
  EXPECT_EQ(calls_[0].budget, 1s);
  EXPECT_EQ(calls_[1].budget, 1500ms);
  EXPECT_EQ(calls_[2].budget, 2500ms);
  EXPECT_EQ(r.trace.durationMS, 5000);
}

// The budgets of one forwarding, as the service runs them.
TEST(DNSForwardBudgets, AreTheServicesOwn) {
  // The forwarding tests move the clock by these very numbers, so a change to a constant has to be
  // carried into their steps as well.
  EXPECT_EQ(kDNSLadderSteps, (std::array<DNSLadderStep, 3>{{
                                 {DNSTransport::udp, 1s},
                                 {DNSTransport::udp, 1500ms},
                                 {DNSTransport::tcp, 2500ms},
                             }}));
  EXPECT_EQ(kDNSForwardBudget, 8s);
  EXPECT_EQ(kDNSForegroundAdmissionWait, 2s);
  EXPECT_EQ(kDNSBackgroundAdmissionWait, 250ms);
  EXPECT_EQ(kDNSForwardLimit, 32);
  EXPECT_EQ(kDNSForwardRiskyLimit, 4);
  EXPECT_EQ(DNSForwardSettings{}.upstreamPort, 53);
}

TEST_F(Ladder, AttemptsNeverOutliveTheOverallDeadline) {
  // The clock stands still here, so each attempt gets the smaller of its step's time-out and the
  // 1200 ms left: 1 s, then min(1500, 1200) and min(2500, 1200).
  auto r = run({fail(Error("a")), fail(Error("b")), fail(Error("c"))}, query(), {}, 1200ms);
  ASSERT_EQ(calls_.size(), 3u);
  EXPECT_EQ(calls_[0].budget, 1s);
  EXPECT_EQ(calls_[1].budget, 1200ms);
  EXPECT_EQ(calls_[2].budget, 1200ms);

  // Attempts that use up their time: the second ends at the overall deadline, no third starts.
  auto spent = run({fail(Error("a")), fail(Error("b")), fail(Error("c"))}, query(), {}, 1200ms, true);
  ASSERT_EQ(calls_.size(), 2u);
  // The first attempt used 1 s of the 1.2 s, leaving min(1500, 200) = 200 ms.
  EXPECT_EQ(calls_[1].budget, 200ms);
  // The passed deadline replaces the second attempt's own error "b" in the result.
  EXPECT_TRUE(spent.answer.error().is(errDNSDeadlineExceeded));
  EXPECT_EQ(spent.trace.attempts, 2);
  EXPECT_EQ(spent.trace.durationMS, 1200);
}

TEST_F(Ladder, OutcomesOfOneAttempt) {
  const DNSMessage q = query(7);
  const DNSMessage answer = FakeUpstream::buildAnswer(q, {{"198.51.100.7", 30}});
  // Response code 0 with the truncation flag set and no records.
  const DNSMessage truncated = FakeUpstream::buildAnswer(q, {}, 0, true);
  // Carries identifier 8 against the query's 7. The scripted exchange lets it through, so it is
  // the ladder itself that has to refuse it.
  const DNSMessage foreign = FakeUpstream::buildAnswer(query(8), {});
  struct Case {
    const char* name;
    std::vector<Result<DNSMessage>> outcomes;
    bool ok;
    std::vector<std::string> transports;
    std::string retryReason;
  };
  // Truncation over UDP skips any UDP step still left, whereas a foreign answer just moves on to
  // the next step. Truncation over TCP has no step after it and ends as a failure. The retry
  // reason stays that of the first failed attempt throughout.
  const Case cases[] = {
      {"first answer", {answer}, true, {"udp"}, ""},
      {"truncated UDP goes straight to TCP",
       {truncated, answer},
       true,
       {"udp", "tcp"},
       "усечённый ответ DNS; требуется TCP"},
      {"truncated twice", {fail(Error("x")), truncated, truncated}, false, {"udp", "udp", "tcp"}, "x"},
      {"answer to another query", {foreign, answer}, true, {"udp", "udp"}, "ответ DNS не соответствует запросу"},
      {"third time lucky", {fail(Error("x")), fail(Error("y")), answer}, true, {"udp", "udp", "tcp"}, "x"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = run(c.outcomes, q);
    EXPECT_EQ(r.answer.has_value(), c.ok);
    if (r.answer) {
      EXPECT_EQ(*r.answer, answer);
    }
    EXPECT_EQ(callTransports(), c.transports);
    EXPECT_EQ(r.trace.attempts, static_cast<int>(c.transports.size()));
    EXPECT_EQ(r.trace.retryReason, c.retryReason);
  }
  // Run once more for what the table does not hold: the final error is the truncation, although
  // the retry reason is "x".
  auto twice = run({fail(Error("x")), truncated, truncated}, q);
  EXPECT_EQ(twice.answer.error().message(), "усечённый ответ DNS; требуется TCP");
  EXPECT_EQ(twice.trace.transport, "UDP → UDP → TCP");
}

TEST_F(Ladder, ReadinessFailureStopsBeforeAnyAttemptAndKeepsBothIdentities) {
  int checks = 0;
  auto r = run({}, query(), [&]() -> asio::awaitable<Status> {
    ++checks;
    co_return fail(kGatewayBlocked);
  });
  ASSERT_FALSE(r.answer.has_value());
  // The wrapping error answers to both kinds, so a caller can ask about the route in general or
  // about the particular cause.
  EXPECT_TRUE(r.answer.error().is(errDNSRouteNotReady));
  EXPECT_TRUE(r.answer.error().is(kGatewayBlocked));
  EXPECT_EQ(r.answer.error().message(), "маршрут DNS не готов: VPN недоступен или служба останавливается");
  EXPECT_EQ(checks, 1);
  EXPECT_TRUE(calls_.empty());
  // Attempts count started exchanges. The check comes before the first one, so the trace stays
  // empty.
  EXPECT_EQ(r.trace.attempts, 0);
  EXPECT_EQ(r.trace.transport, "");
}

TEST_F(Ladder, ReadinessIsCheckedBeforeEveryAttempt) {
  int checks = 0;
  auto r = run({fail(Error("x")), fail(Error("y"))}, query(), [&]() -> asio::awaitable<Status> {
    // Two attempts fail, then the third check refuses: the TCP step does not start, and the
    // readiness error takes the place of "y" as the result.
    if (++checks == 3) co_return fail(Error("маршрут не проверен"));
    co_return Status{};
  });
  EXPECT_EQ(checks, 3);
  EXPECT_EQ(calls_.size(), 2u);
  EXPECT_TRUE(r.answer.error().is(errDNSRouteNotReady));
  EXPECT_EQ(r.trace.retryReason, "x");
}

TEST_F(Ladder, PassedDeadlineStopsTheLadder) {
  // The overall deadline passes while the first attempt runs.
  auto r = run({}, query(), {}, 0ns);
  // With a budget of 0 the deadline equals the current time, and that already counts as passed: no
  // exchange starts.
  EXPECT_TRUE(calls_.empty());
  ASSERT_FALSE(r.answer.has_value());
  EXPECT_TRUE(r.answer.error().is(errDNSDeadlineExceeded));
  EXPECT_EQ(r.trace.attempts, 0);
}

// One exchange on the real clock: a deadline with no answer ends it (the socket wait is the
// system's own timer here, not the fake clock's).
TEST(ExchangeDNSPacket, RealDeadlineEndsASilentExchange) {
  auto up = FakeUpstream::start();
  ASSERT_TRUE(up) << up.error().message();
  (*up)->setDefault(FakeDNSAction::silence());
  // The exchange takes only a span of the query, so this message has to stay alive until each run
  // is over.
  const DNSMessage q = query();
  const std::string server = dnsUpstreamAddress("127.0.0.1", (*up)->port());
  for (const DNSTransport transport : {DNSTransport::udp, DNSTransport::tcp}) {
    SCOPED_TRACE(dnsTransportName(transport));
    // A fresh context for each transport, because one whose run() has ended would need a restart
    // before it could run again.
    asio::io_context io;
    auto fut = asio::co_spawn(
        io, exchangeDNSPacket(systemClock(), std::chrono::steady_clock::now() + 100ms, transport, server, q),
        asio::use_future);
    io.run();
    auto r = fut.get();
    ASSERT_FALSE(r.has_value());
    EXPECT_TRUE(r.error().is(errDNSExchangeTimeout)) << r.error().message();
  }
}

// The forwarder over real loopback sockets and the fake upstream, on the fake clock: the real
// ladder and budgets run, and a wait ends only when the test moves the clock past it. Its I/O
// context runs on one thread, as each of the service's does.
class Forwarding : public ::testing::Test {
 protected:
  void SetUp() override {
    // The work guard keeps run() from returning while nothing is pending, so the thread is there
    // for the whole test.
    thread_ = std::thread([this] { io_.run(); });
  }
  void TearDown() override {
    clock_.advance(1h);  // a forwarding a failed test left waiting ends
    // Releasing the guard lets run() return once the last handlers are done. Joining before that
    // would wait forever.
    work_.reset();
    thread_.join();
  }

  std::unique_ptr<FakeUpstream> startUpstream(FakeUpstreamOptions options = {}) {
    auto up = FakeUpstream::start(std::move(options));
    // ASSERT cannot be used in a function that returns a value, so a failed start is recorded here
    // and reported to the caller as null.
    EXPECT_TRUE(up.has_value()) << errorText(up);
    return up ? std::move(*up) : nullptr;
  }

  // One port serves all the servers of a forwarding. Queue, health and clock are the fixture's, so
  // their state carries over between forwardings of one test.
  DNSForwarder forwarder(std::uint16_t port) {
    return DNSForwarder(io_.get_executor(), queue_, health_, risky_, clock_, {.upstreamPort = port});
  }

  // The list is shared and read-only, so a route can be copied and used for many queries at once.
  static DNSForwardRoute to(std::vector<std::string> servers, DNSReadinessCheckFn readiness = {}) {
    return DNSForwardRoute{
        [shared = std::make_shared<const std::vector<std::string>>(std::move(servers))] { return shared; },
        std::move(readiness)};
  }

  // A forwarding on a thread of its own, so the test can move the clock while it waits.
  static std::future<DNSForwardResult> begin(DNSForwarder& f, DNSMessage q, DNSForwardRoute route,
                                             bool background = false) {
    // The name counts as not matched, so a readiness check in the route would not be asked. `f` is
    // held by reference and has to outlive the future.
    return std::async(std::launch::async, [&f, q = std::move(q), route = std::move(route), background]() mutable {
      return f.forwardDNSRequestSync(std::move(q), false, background, std::move(route));
    });
  }
  // Once `up` has received its nth query, moves the clock on by `d`: the attempt that sent it
  // has waited that long.
  void after(const FakeUpstream& up, std::size_t n, std::chrono::nanoseconds d) {
    // The attempt's deadline is fixed before its query is sent, so once the query has arrived,
    // advancing by `d` uses up that attempt's time. Moved earlier, the clock would only shift the
    // start of the attempt. `n` counts from the upstream's start, not from the current forwarding,
    // and the 20 s are real time.
    EXPECT_TRUE(up.waitForQueries(n, 20s)) << "query " << n << " never came";
    clock_.advance(d);
  }
  // The result of a forwarding; one that still waits after a generous real bound fails the
  // test and is let go by moving the clock far on.
  DNSForwardResult finish(std::future<DNSForwardResult>& pending) {
    if (pending.wait_for(20s) != std::future_status::ready) {
      ADD_FAILURE() << "the forwarding still waits";
      // An hour is far beyond the 8 s budget, so the get() below can return instead of hanging the
      // test run.
      clock_.advance(1h);
    }
    return pending.get();
  }

  // A server with no recorded ladder gets an entry as well, with the state "unknown".
  DNSUpstreamHealth healthOf(const std::string& server) { return health_.snapshot({server}, clock_.now())[0]; }

  // Members are built in the order they are declared: the queue takes a reference to the clock and
  // the work guard needs the I/O context, so both have to come first.
  testing::FakeClock clock_;
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
  std::thread thread_;
  dnsPriorityQueue queue_{clock_};
  dnsHealthTracker health_;
  std::atomic<int> risky_{0};
};

TEST_F(Forwarding, SilentUpstreamRunsTheWholeLadder) {
  auto up = startUpstream();
  up->setDefault(FakeDNSAction::silence());
  auto f = forwarder(up->port());
  auto pending = begin(f, query(), to({"127.0.0.1"}));
  // Each advance is exactly one step's time-out, and the arrival of the next query proves that the
  // attempt before it ended there.
  after(*up, 1, 1s);
  after(*up, 2, 1500ms);
  after(*up, 3, 2500ms);
  auto r = finish(pending);
  ASSERT_FALSE(r.answer.has_value());
  EXPECT_TRUE(r.answer.error().is(errDNSExchangeTimeout)) << r.answer.error().message();
  EXPECT_EQ(r.upstream, "127.0.0.1");
  EXPECT_EQ(r.trace.transport, "UDP → UDP → TCP");
  EXPECT_EQ(r.trace.attempts, 3);
  EXPECT_EQ(r.trace.retryReason, sformat("udp 127.0.0.1:%d: нет ответа в срок", up->port()));
  EXPECT_EQ(r.trace.durationMS, 5000);
  EXPECT_EQ(transports(*up), (std::vector<std::string>{"udp", "udp", "tcp"}));
  const auto h = healthOf("127.0.0.1");
  // Health counts ladders, not attempts: three unanswered tries make one request and one failure.
  EXPECT_EQ(h.Requests, 1u);
  EXPECT_EQ(h.Failures, 1u);
  EXPECT_EQ(h.Transport, "UDP → UDP → TCP");
  EXPECT_EQ(queue_.snapshot(), (DNSQueueStatus{0, 0, 0}));
}

TEST_F(Forwarding, TruncatedAnswerIsRetriedOverTCP) {
  auto up = startUpstream();
  up->push(FakeDNSAction::truncated());
  up->push(FakeDNSAction::answer({{"203.0.113.10", 60}, {"203.0.113.11", 30}}));
  auto f = forwarder(up->port());
  const DNSMessage q = query(0x4242);
  // Can run on the test's own thread: a truncated answer is retried at once, so the clock does not
  // have to move.
  auto r = f.forwardDNSRequestSync(q, false, false, to({"127.0.0.1"}));
  ASSERT_TRUE(r.answer.has_value()) << r.answer.error().message();
  EXPECT_EQ(*r.answer, FakeUpstream::buildAnswer(q, {{"203.0.113.10", 60}, {"203.0.113.11", 30}}));
  EXPECT_EQ(r.trace.transport, "UDP → TCP");
  EXPECT_EQ(r.trace.attempts, 2);
  EXPECT_EQ(r.trace.retryReason, "усечённый ответ DNS; требуется TCP");
  EXPECT_EQ(transports(*up), (std::vector<std::string>{"udp", "tcp"}));
  const auto h = healthOf("127.0.0.1");
  // An answer won by a retry counts as a recovery rather than a failure, yet the server's state
  // still drops to "degraded".
  EXPECT_EQ(h.Recoveries, 1u);
  EXPECT_EQ(h.Failures, 0u);
  EXPECT_EQ(h.State, "degraded");
}

TEST_F(Forwarding, WrongIdentifierIsIgnored) {
  auto up = startUpstream();
  // Each query takes the next action: the first forwarding uses one, the second uses two.
  up->push(FakeDNSAction::wrongIDThenRight({{"198.51.100.1", 60}}));
  up->push(FakeDNSAction::wrongIDOnly({{"198.51.100.1", 60}}));
  up->push(FakeDNSAction::answer({{"198.51.100.2", 60}}));
  auto f = forwarder(up->port());

  // The right answer behind a wrong one is still taken within the same attempt.
  const DNSMessage first = query(1);
  auto r1 = f.forwardDNSRequestSync(first, false, false, to({"127.0.0.1"}));
  ASSERT_TRUE(r1.answer.has_value()) << r1.answer.error().message();
  EXPECT_EQ(*r1.answer, FakeUpstream::buildAnswer(first, {{"198.51.100.1", 60}}));
  EXPECT_EQ(r1.trace.transport, "UDP");

  // A wrong one alone leaves the attempt waiting until its time-out: no retry goes out before
  // the clock moves.
  const DNSMessage second = query(2);
  auto pending = begin(f, second, to({"127.0.0.1"}));
  // The first forwarding sent one query, so number 2 is the first attempt of this one and number 3
  // would be its retry.
  ASSERT_TRUE(up->waitForQueries(2, 20s));
  EXPECT_FALSE(up->waitForQueries(3, 200ms));
  clock_.advance(1s);
  auto r2 = finish(pending);
  ASSERT_TRUE(r2.answer.has_value()) << r2.answer.error().message();
  EXPECT_EQ(*r2.answer, FakeUpstream::buildAnswer(second, {{"198.51.100.2", 60}}));
  EXPECT_EQ(r2.trace.transport, "UDP → UDP");
  EXPECT_EQ(r2.trace.retryReason, sformat("udp 127.0.0.1:%d: нет ответа в срок", up->port()));
  EXPECT_EQ(r2.trace.durationMS, 1000);
}

TEST_F(Forwarding, AnswerBytesComeBackUnchanged) {
  const DNSMessage q = query(0x0bad, "example.com");
  // A mixed-case echo of the name, an extra record and trailing bytes: none of it is touched.
  DNSMessage raw = FakeUpstream::buildAnswer(query(0x0bad, "ExAmPlE.CoM"), {{"192.0.2.55", 7}, {"192.0.2.56", 9}});
  raw[2] |= 0x04;  // AA
  // These bytes lie beyond the records the header counts, so an answer rebuilt from its parsed
  // contents would lose them.
  raw.insert(raw.end(), {0xde, 0xad, 0xbe, 0xef});
  auto up = startUpstream();
  up->push(FakeDNSAction::rawBytes(raw));
  auto f = forwarder(up->port());
  auto r = f.forwardDNSRequestSync(q, false, false, to({"127.0.0.1"}));
  ASSERT_TRUE(r.answer.has_value()) << r.answer.error().message();
  EXPECT_EQ(*r.answer, raw);
  // A stop here keeps the index below within the list.
  ASSERT_EQ(up->queries().size(), 1u);
  EXPECT_EQ(up->queries()[0].bytes, q);  // and the query went out as given
}

TEST_F(Forwarding, BadTCPAnswers) {
  struct Case {
    const char* name;
    DNSMessage tcpReply;  // written as it is, prefix included
    std::string error;
  };
  const DNSMessage q = query(9);
  DNSMessage foreign = FakeUpstream::buildAnswer(query(10), {});
  // The prefix is a big-endian 16-bit length. A high byte of 0 is enough because this answer
  // without records is well below 256 bytes.
  DNSMessage framedForeign{0, static_cast<std::uint8_t>(foreign.size())};
  framedForeign.insert(framedForeign.end(), foreign.begin(), foreign.end());
  // The first reply holds all five bytes it promises but is shorter than a DNS header. The second
  // is framed correctly and carries identifier 10 instead of 9.
  const Case cases[] = {
      {"length prefix 5", {0x00, 0x05, 1, 2, 3, 4, 5}, "неполный заголовок DNS/TCP"},
      {"answer to another query", framedForeign, "DNS/TCP-ответ не соответствует запросу"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto up = startUpstream();
    // Truncation over UDP brings the ladder to TCP at once. TCP is the last step, so its error is
    // also the forwarding's.
    up->push(FakeDNSAction::truncated());
    up->push(FakeDNSAction::rawBytes(c.tcpReply));
    auto f = forwarder(up->port());
    auto r = f.forwardDNSRequestSync(q, false, false, to({"127.0.0.1"}));
    ASSERT_FALSE(r.answer.has_value());
    EXPECT_EQ(r.answer.error().message(), c.error);
    EXPECT_EQ(r.trace.transport, "UDP → TCP");
  }
}

TEST_F(Forwarding, ErrorCodeAnswersPassThroughAndCountAsFailures) {
  auto up = startUpstream();
  up->push(FakeDNSAction::servFail());
  up->push(FakeDNSAction::nxDomain());
  auto f = forwarder(up->port());
  const DNSMessage q = query(3);
  auto servfail = f.forwardDNSRequestSync(q, false, false, to({"127.0.0.1"}));
  ASSERT_TRUE(servfail.answer.has_value());
  // Response code 2 is SERVFAIL. For the caller it is an answer like any other; only the health
  // record treats it as a failure.
  EXPECT_EQ(*servfail.answer, FakeUpstream::buildAnswer(q, {}, 2));
  auto nx = f.forwardDNSRequestSync(q, false, false, to({"127.0.0.1"}));
  ASSERT_TRUE(nx.answer.has_value());
  const auto h = healthOf("127.0.0.1");
  // NXDOMAIN is a proper answer, so of two requests one failed. It also sets the run of
  // consecutive failures back to 0, while the text of the last error remains.
  EXPECT_EQ(h.Requests, 2u);
  EXPECT_EQ(h.Failures, 1u);
  EXPECT_EQ(h.ConsecutiveFailures, 0);
  EXPECT_EQ(h.LastError, "внешний DNS не смог обработать запрос (SERVFAIL)");
}

TEST_F(Forwarding, BlockedMatchedQuerySendsNothing) {
  auto up = startUpstream();
  auto f = forwarder(up->port());
  int checks = 0;
  auto blocked = [&]() -> asio::awaitable<Status> {
    ++checks;
    co_return fail(kGatewayBlocked);
  };
  // The name counts as matched here, which is what makes the forwarder consult the route's check.
  auto r = f.forwardDNSRequestSync(query(), true, false, to({"127.0.0.1"}, blocked));
  ASSERT_FALSE(r.answer.has_value());
  EXPECT_TRUE(r.answer.error().is(errDNSRouteNotReady));
  EXPECT_TRUE(r.answer.error().is(kGatewayBlocked));
  EXPECT_EQ(r.answer.error().message(), "маршрут DNS не готов: VPN недоступен или служба останавливается");
  EXPECT_EQ(r.trace.attempts, 0);
  EXPECT_EQ(checks, 1);
  // A refused route says nothing about the server, so its health stays untouched.
  EXPECT_EQ(healthOf("127.0.0.1").State, "unknown");
  EXPECT_EQ(healthOf("127.0.0.1").Requests, 0u);
  EXPECT_EQ(queue_.snapshot(), (DNSQueueStatus{0, 0, 0}));

  // The same check is not asked for a name that matched no rule.
  auto plain = f.forwardDNSRequestSync(query(), false, false, to({"127.0.0.1"}, blocked));
  EXPECT_TRUE(plain.answer.has_value());
  EXPECT_EQ(checks, 1);
  EXPECT_EQ(up->queryCount(), 1u);  // only the unmatched one went out
}

TEST_F(Forwarding, NothingIsSentWithoutServersOrForABadQuery) {
  auto up = startUpstream();
  auto f = forwarder(up->port());
  auto none = f.forwardDNSRequestSync(query(), false, false, to({}));
  ASSERT_FALSE(none.answer.has_value());
  EXPECT_EQ(none.answer.error().message(), "исходный системный DNS не определён");
  EXPECT_EQ(none.upstream, "");

  // With QR set the message is a response, which the ladder refuses before any attempt; that is
  // why health counts no request either.
  DNSMessage answerAsQuery = query();
  answerAsQuery[2] |= 0x80;
  auto bad = f.forwardDNSRequestSync(answerAsQuery, false, false, to({"127.0.0.1"}));
  ASSERT_FALSE(bad.answer.has_value());
  EXPECT_EQ(bad.answer.error().message(), "некорректный DNS-запрос");
  EXPECT_EQ(bad.trace.attempts, 0);
  EXPECT_EQ(healthOf("127.0.0.1").Requests, 0u);
  EXPECT_EQ(up->queryCount(), 0u);
  // The server list is read only after admission, so the forwarding without servers held a slot
  // and had to give it back.
  EXPECT_EQ(queue_.snapshot(), (DNSQueueStatus{0, 0, 0}));
}

// Without a slot nothing is sent, and the wait for one is 2 s for a client's query and 250 ms
// for background work: a moment before it the request still waits, at it the request fails.
TEST_F(Forwarding, NoSlotMeansNothingSent) {
  auto up = startUpstream();
  auto f = forwarder(up->port());
  struct Case {
    const char* name;
    int risky;
    int held;
    bool background;
    std::chrono::nanoseconds wait;
    const ErrorKind* error;
  };
  // Background work is held back even with 31 of 32 slots taken: the last free one is not given to
  // it. Protective mode lowers the limit to 4, so four held slots already block a client's query.
  const Case cases[] = {
      {"foreground with 32 in flight", 0, 32, false, 2s, &errDNSQueueBusy},
      {"background with 31 in flight", 0, 31, true, 250ms, &errDNSBackgroundDeferred},
      {"foreground with 4 in flight in protective mode", 1, 4, false, 2s, &errDNSQueueBusy},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    risky_ = c.risky;
    // The held slots go back when this list ends with its case, so the next case starts from an
    // empty queue.
    std::vector<DNSQueueRelease> held;
    // Taken as foreground with a limit of 32 whatever the mode, so the setup itself does not have
    // to wait.
    for (int i = 0; i < c.held; ++i) held.push_back(*queue_.acquireSync(clock_.steadyNow() + 1h, false, 32));
    auto pending = begin(f, query(), to({"127.0.0.1"}), c.background);
    // The request must be in the queue before the clock moves, or its wait would be counted from
    // the later time. The poll gives up after some 20 s of real time.
    for (int i = 0; i < 20000 && queue_.snapshot().Waiting == 0; ++i) std::this_thread::sleep_for(1ms);
    ASSERT_EQ(queue_.snapshot().Waiting, 1);
    // For the 2 s wait this stops at 1999 ms, and the last millisecond below reaches the limit
    // exactly.
    clock_.advance(c.wait - 1ms);
    EXPECT_EQ(pending.wait_for(100ms), std::future_status::timeout);
    clock_.advance(1ms);
    auto r = finish(pending);
    ASSERT_FALSE(r.answer.has_value());
    EXPECT_TRUE(r.answer.error().is(*c.error)) << r.answer.error().message();
    EXPECT_EQ(r.upstream, "");
    EXPECT_EQ(r.trace, dnsExchangeTrace{});
  }
  risky_ = 0;
  EXPECT_EQ(up->queryCount(), 0u);
  EXPECT_EQ(queue_.snapshot(), (DNSQueueStatus{0, 0, 0}));
}

TEST_F(Forwarding, NextServerAfterAFailedOne) {
  auto silent = startUpstream({.address = "127.0.0.2"});
  silent->setDefault(FakeDNSAction::silence());
  // The forwarder has a single upstream port, so the second fake server listens on the same port
  // at another loopback address.
  auto answering = startUpstream({.address = "127.0.0.3", .port = silent->port()});
  ASSERT_TRUE(answering);
  auto f = forwarder(silent->port());
  const DNSMessage q = query(5);
  auto pending = begin(f, q, to({"127.0.0.2", "127.0.0.3"}));
  // The silent server's ladder uses 1 + 1.5 + 2.5 = 5 s, which leaves 3 s of the budget for the
  // next one.
  after(*silent, 1, 1s);
  after(*silent, 2, 1500ms);
  after(*silent, 3, 2500ms);
  auto r = finish(pending);
  ASSERT_TRUE(r.answer.has_value()) << r.answer.error().message();
  // Name and trace belong to the server that answered. The failed ladder before it leaves no retry
  // reason here and shows only in that server's health.
  EXPECT_EQ(r.upstream, "127.0.0.3");
  EXPECT_EQ(r.trace.transport, "UDP");
  EXPECT_EQ(r.trace.retryReason, "");
  EXPECT_EQ(healthOf("127.0.0.2").Failures, 1u);
  EXPECT_EQ(healthOf("127.0.0.3").Requests, 1u);
}

TEST_F(Forwarding, OverallBudgetCutsTheSecondServer) {
  // Ladders of 1 + 1.5 + 2.5 s under the budget of 8 s: the second server's third attempt
  // starts at 7.5 s and gets only half a second.
  auto first = startUpstream({.address = "127.0.0.2"});
  first->setDefault(FakeDNSAction::silence());
  auto second = startUpstream({.address = "127.0.0.3", .port = first->port()});
  ASSERT_TRUE(second);
  second->setDefault(FakeDNSAction::silence());
  auto f = forwarder(first->port());
  auto pending = begin(f, query(), to({"127.0.0.2", "127.0.0.3"}));
  after(*first, 1, 1s);
  after(*first, 2, 1500ms);
  after(*first, 3, 2500ms);
  after(*second, 1, 1s);
  after(*second, 2, 1500ms);
  after(*second, 3, 500ms);
  auto r = finish(pending);
  ASSERT_FALSE(r.answer.has_value());
  EXPECT_EQ(r.upstream, "127.0.0.3");
  EXPECT_EQ(r.trace.transport, "UDP → UDP → TCP");
  // The trace covers the second server's ladder alone: 1000 + 1500 + 500 ms, not the whole 8 s.
  EXPECT_EQ(r.trace.durationMS, 3000);
  EXPECT_EQ(transports(*second), (std::vector<std::string>{"udp", "udp", "tcp"}));
  EXPECT_EQ(healthOf("127.0.0.2").Failures, 1u);
  // A ladder cut short by the overall budget still counts against its server.
  EXPECT_EQ(healthOf("127.0.0.3").Failures, 1u);
}

TEST_F(Forwarding, IPv6Upstream) {
  auto up = startUpstream({.address = "::1"});
  auto f = forwarder(up->port());
  auto r = f.forwardDNSRequestSync(query(), false, false, to({"::1"}));
  ASSERT_TRUE(r.answer.has_value()) << r.answer.error().message();
  // Brackets and port belong to the connection's address; the result and the health record use the
  // plain one.
  EXPECT_EQ(r.upstream, "::1");
  EXPECT_EQ(healthOf("::1").Requests, 1u);
}

TEST_F(Forwarding, CancelledForwardingGivesBackItsSlot) {
  auto up = startUpstream();
  up->setDefault(FakeDNSAction::silence());
  auto f = forwarder(up->port());
  // The signal is emitted on the coroutine's own strand, as Asio requires.
  auto strand = asio::make_strand(io_);
  asio::cancellation_signal cancel;
  std::promise<DNSForwardResult> done;
  const DNSMessage q = query();  // the forwarding reads it until it ends
  // Spawned directly, because the blocking call offers no way to attach a cancellation signal.
  asio::co_spawn(strand, f.forwardDNSRequest(q, false, false, to({"127.0.0.1"})),
                 asio::bind_cancellation_slot(cancel.slot(), [&](std::exception_ptr e, DNSForwardResult r) {
                   EXPECT_FALSE(e);
                   done.set_value(std::move(r));
                 }));
  // By now the forwarding holds its slot and waits for an answer. The clock does not move in this
  // test, so only the signal can end that wait.
  ASSERT_TRUE(up->waitForQueries(1, 20s));
  // Terminal, because that is the kind of cancellation an Asio coroutine accepts by default.
  asio::post(strand, [&] { cancel.emit(asio::cancellation_type::terminal); });
  auto r = done.get_future().get();
  ASSERT_FALSE(r.answer.has_value());
  EXPECT_TRUE(r.answer.error().is(errDNSCanceled)) << r.answer.error().message();
  EXPECT_EQ(queue_.snapshot(), (DNSQueueStatus{0, 0, 0}));
  EXPECT_EQ(healthOf("127.0.0.1").Requests, 0u);
  EXPECT_EQ(clock_.pendingAlarms(), 0u);  // the attempt's wait went with it
}

TEST_F(Forwarding, ManyConcurrentQueries) {
  auto up = startUpstream({.reflect = true, .reflectRecord = {"192.0.2.1", 60}, .threads = 2});
  auto f = forwarder(up->port());
  // At most 32 in flight plus 128 waiting, so none is turned away at the door.
  constexpr int kForeground = 130;
  constexpr int kBackground = 20;
  std::atomic<int> answered{0};
  std::atomic<int> deferred{0};
  std::atomic<int> wrong{0};
  std::atomic<int> finished{0};
  std::mutex wrongMu;
  std::string firstWrong;
  // Braced lists of texts inside a coroutine trip g++ 12, so both are built out here.
  const std::vector<FakeARecord> reflected{{"192.0.2.1", 60}};
  const DNSForwardRoute route = to({"127.0.0.1"});
  for (int i = 0; i < kForeground + kBackground; ++i) {
    const bool background = i >= kForeground;
    // The loop's variables are captured by value, since the coroutines run on the I/O thread while
    // the loop goes on; the rest is shared by reference until all have finished.
    asio::co_spawn(
        io_,
        [&, i, background]() -> asio::awaitable<void> {
          // Each query has its own identifier, so an answer handed to the wrong forwarding fails
          // the byte comparison below.
          const DNSMessage q = query(static_cast<std::uint16_t>(i), "example.com");
          // Awaited rather than called through the blocking form, which would stall the only I/O
          // thread. Background queries are also passed as matched, but the route has no check, so
          // none is made.
          auto r = co_await f.forwardDNSRequest(q, background, background, route);
          if (r.answer && *r.answer == FakeUpstream::buildAnswer(q, reflected)) {
            ++answered;
          } else if (background && !r.answer && r.answer.error().is(errDNSBackgroundDeferred)) {
            ++deferred;
          } else {
            std::lock_guard lock(wrongMu);
            // Only the first mismatch keeps its text, which is then shown if the test fails.
            if (++wrong == 1) firstWrong = r.answer ? "an unexpected answer" : r.answer.error().message();
          }
          // Counted after the outcome, so once this reaches 150 the other counters are final.
          ++finished;
        },
        asio::detached);
  }
  // Real time, as a bound for a run that gets stuck; the fake clock stands still in this test.
  const auto until = std::chrono::steady_clock::now() + 60s;
  while (finished.load() < kForeground + kBackground && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(5ms);
  }
  EXPECT_EQ(finished.load(), kForeground + kBackground);
  {
    std::lock_guard lock(wrongMu);
    EXPECT_EQ(wrong.load(), 0) << firstWrong;
  }
  // A client's query may not be deferred, so at least the 130 of them must be answered. Background
  // ones may end either way.
  EXPECT_GE(answered.load(), kForeground);
  EXPECT_EQ(answered.load() + deferred.load(), kForeground + kBackground);
  // A deferred query is turned away before any attempt, so health counts just the answered ones.
  EXPECT_EQ(healthOf("127.0.0.1").Requests, static_cast<std::uint64_t>(answered.load()));
  EXPECT_EQ(queue_.snapshot(), (DNSQueueStatus{0, 0, 0}));
}

}  // namespace
}  // namespace vk
