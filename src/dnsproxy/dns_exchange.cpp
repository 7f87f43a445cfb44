#include "dnsproxy/dns_exchange.h"

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <charconv>
#include <exception>
#include <future>
#include <memory>
#include <mutex>
#include <system_error>
#include <tuple>
#include <utility>

#include "base/format.h"
#include "base/text.h"
#include "dnsproxy/dns_health.h"
#include "dnsproxy/dns_message.h"
#include "dnsproxy/dns_timer.h"
#include "dnsproxy/dns_udp_attempt.h"
#include "platform/net_guard.h"

// GCC 12 pairs Asio's coroutine-frame allocator with the wrong deallocator when it inlines the
// frame's destruction and warns about a mismatch that is not there.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

namespace vk {

namespace asio = boost::asio;
using boost::system::error_code;

namespace {

constexpr std::size_t kTCPMaxMessage = 65535;

// A bit of the header's first flag byte.
bool hasFlag(std::span<const std::uint8_t> msg, std::uint8_t mask) {
  return msg.size() > kDNSFlags1Offset && (msg[kDNSFlags1Offset] & mask) != 0;
}

struct HostPort {
  std::string host;
  std::uint16_t port = 0;
};

// "1.2.3.4:53" or "[v6]:53"; the host is checked later by the address parser.
std::optional<HostPort> splitHostPort(std::string_view server) {
  std::string_view host;
  std::string_view port;
  if (!server.empty() && server.front() == '[') {
    const auto close = server.find("]:");
    if (close == std::string_view::npos) return std::nullopt;
    host = server.substr(1, close - 1);
    port = server.substr(close + 2);
  } else {
    const auto colon = server.rfind(':');
    if (colon == std::string_view::npos) return std::nullopt;
    host = server.substr(0, colon);
    port = server.substr(colon + 1);
    if (host.find(':') != std::string_view::npos) return std::nullopt;  // IPv6 needs brackets
  }
  unsigned value = 0;
  const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
  if (host.empty() || port.empty() || ec != std::errc{} || end != port.data() + port.size() || value == 0 ||
      value > 65535) {
    return std::nullopt;
  }
  return HostPort{std::string(host), static_cast<std::uint16_t>(value)};
}

Error socketError(DNSTransport transport, std::string_view server, const error_code& ec) {
  const std::string_view name = dnsTransportName(transport);
  if (ec == asio::error::timed_out) {
    return Error(sformat("%s %s: нет ответа в срок", name, server), errDNSExchangeTimeout);
  }
  if (ec == asio::error::operation_aborted) return Error(errDNSCanceled);
  return Error(sformat("%s %s: %s", name, server, ec.message()));
}

// The error a coroutine of ours ends with when something below it threw: Asio throws
// operation_aborted into a cancelled coroutine that awaits again.
Error thrownError(std::exception_ptr thrown) {
  try {
    std::rethrow_exception(thrown);
  } catch (const boost::system::system_error& e) {
    if (e.code() == asio::error::operation_aborted) return Error(errDNSCanceled);
    return Error(std::string("DNS: ") + e.what());
  } catch (const std::exception& e) {
    return Error(std::string("DNS: ") + e.what());
  } catch (...) {
    return Error("DNS: неизвестная ошибка");
  }
}

// Runs one operation completing with (error_code, size_t) against the deadline timer. The
// loser is cancelled and has completed when this returns. The deadline gives timed_out; a
// cancellation of the awaiting coroutine gives operation_aborted.
template <class Op>
asio::awaitable<std::pair<error_code, std::size_t>> withDeadline(Op op, DNSDeadlineTimer& timer) {
  auto [order, ec, n, timerEc] =
      co_await asio::experimental::make_parallel_group(std::move(op), timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 0) co_return std::pair{ec, n};
  co_return std::pair{timerEc ? error_code(asio::error::operation_aborted) : error_code(asio::error::timed_out),
                      std::size_t{0}};
}

// The same for an operation completing with an error_code alone (connect).
template <class Op>
asio::awaitable<error_code> withDeadlineNoSize(Op op, DNSDeadlineTimer& timer) {
  auto [order, ec, timerEc] =
      co_await asio::experimental::make_parallel_group(std::move(op), timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  if (order[0] == 0) co_return ec;
  co_return timerEc ? error_code(asio::error::operation_aborted) : error_code(asio::error::timed_out);
}

// The server's address once the outbound guard has let it pass.
Result<asio::ip::udp::endpoint> parseExchangeTarget(const std::string& server) {
  const auto target = splitHostPort(server);
  if (!target) return fail(sformat("некорректный адрес DNS-сервера %q", server));
  if (Status allowed = platform::checkOutboundDestination(target->host); !allowed) return fail(allowed.error());
  error_code ec;
  const asio::ip::address address = asio::ip::make_address(target->host, ec);
  if (ec) return fail(sformat("некорректный адрес DNS-сервера %q", server));
  return asio::ip::udp::endpoint(address, target->port);
}

// The same, remembering each thread's last loopback server that passed: nearly every query of a
// thread goes to the same one, and for loopback the guard's verdict depends on the address
// alone. Any other address the guard lets through (the demo's, in a network of nothing but
// loopback) is checked again at every exchange, since its verdict follows the network.
Result<asio::ip::udp::endpoint> exchangeTarget(const std::string& server) {
  struct Passed {
    std::string server;
    asio::ip::udp::endpoint endpoint;
  };
  thread_local Passed last;
  if (!last.server.empty() && last.server == server) return last.endpoint;
  Result<asio::ip::udp::endpoint> target = parseExchangeTarget(server);
  if (target && target->address().is_loopback()) last = Passed{server, *target};
  return target;
}

// What every exchange checks before its first step: the server's address, passed by the
// outbound guard, and a deadline still ahead.
Result<asio::ip::udp::endpoint> exchangeStart(const Clock& clock, DNSDeadline deadline, DNSTransport transport,
                                              const std::string& server) {
  Result<asio::ip::udp::endpoint> target = exchangeTarget(server);
  if (target && clock.steadyNow() >= deadline) return fail(socketError(transport, server, asio::error::timed_out));
  return target;
}

// The exchanges catch for themselves: one coroutine each, so that the UDP road of nearly every
// query is a single frame.
asio::awaitable<Result<DNSMessage>> udpExchange(const Clock& clock, DNSDeadline deadline, std::string server,
                                                std::span<const std::uint8_t> query) {
  std::exception_ptr thrown;
  try {
    const Result<asio::ip::udp::endpoint> target = exchangeStart(clock, deadline, DNSTransport::udp, server);
    if (!target) co_return fail(target.error());
    const asio::ip::udp::endpoint& endpoint = *target;
    const asio::any_io_executor ex = co_await asio::this_coro::executor;
    // One of the context's connected sockets toward the server carries the query: the kernel
    // drops datagrams from any other source, and the attempt takes only the datagram that
    // answers its query. Its deadline ends it without a timer of its own; the query leaves
    // with the others of this round of handlers.
    DNSUDPAttempt attempt(ex, clock, deadline, endpoint, query);
    if (const error_code& ec = attempt.startError()) co_return fail(socketError(DNSTransport::udp, server, ec));
    auto [ec] = co_await attempt.async_wait(asio::as_tuple(asio::use_awaitable));
    if (ec) co_return fail(socketError(DNSTransport::udp, server, ec));
    co_return std::move(attempt.answer());
  } catch (...) {
    thrown = std::current_exception();
  }
  co_return fail(thrownError(thrown));
}

asio::awaitable<Result<DNSMessage>> tcpExchange(const Clock& clock, DNSDeadline deadline, std::string server,
                                                std::span<const std::uint8_t> query) {
  std::exception_ptr thrown;
  try {
    const Result<asio::ip::udp::endpoint> target = exchangeStart(clock, deadline, DNSTransport::tcp, server);
    if (!target) co_return fail(target.error());
    const asio::ip::tcp::endpoint endpoint(target->address(), target->port());
    if (query.size() > kTCPMaxMessage) co_return fail("слишком длинный DNS-запрос");
    const asio::any_io_executor ex = co_await asio::this_coro::executor;
    asio::ip::tcp::socket socket(ex);
    DNSDeadlineTimer timer(ex, clock, deadline);

    if (error_code ec = co_await withDeadlineNoSize(socket.async_connect(endpoint, asio::deferred), timer); ec) {
      co_return fail(socketError(DNSTransport::tcp, server, ec));
    }

    DNSMessage frame;
    frame.reserve(query.size() + 2);
    frame.push_back(static_cast<std::uint8_t>(query.size() >> 8));
    frame.push_back(static_cast<std::uint8_t>(query.size() & 0xff));
    frame.insert(frame.end(), query.begin(), query.end());
    if (auto [ec, n] = co_await withDeadline(asio::async_write(socket, asio::buffer(frame), asio::deferred), timer);
        ec) {
      co_return fail(socketError(DNSTransport::tcp, server, ec));
    }

    std::array<std::uint8_t, 2> prefix{};
    if (auto [ec, n] = co_await withDeadline(asio::async_read(socket, asio::buffer(prefix), asio::deferred), timer);
        ec) {
      co_return fail(socketError(DNSTransport::tcp, server, ec));
    }
    // Two bytes cannot announce more than 65535, so the read below is bounded by construction.
    const std::size_t length = (static_cast<std::size_t>(prefix[0]) << 8) | prefix[1];
    if (length < kDNSHeaderSize) co_return fail("неполный заголовок DNS/TCP");

    DNSMessage answer(length);
    if (auto [ec, n] = co_await withDeadline(asio::async_read(socket, asio::buffer(answer), asio::deferred), timer);
        ec) {
      co_return fail(socketError(DNSTransport::tcp, server, ec));
    }
    if (!dnsResponseMatchesQuery(query, answer)) co_return fail("DNS/TCP-ответ не соответствует запросу");
    co_return answer;
  } catch (...) {
    thrown = std::current_exception();
  }
  co_return fail(thrownError(thrown));
}

// The question's identity into `key`, whose name keeps its capacity between reads: false when
// the message has none.
bool readQuestionIdentity(std::span<const std::uint8_t> message, DNSQuestionKey& key) {
  if (!dnsHasOneQuestion(message)) return false;
  const auto next = dnsReadNameInto(message, kDNSHeaderSize, 0, key.name);
  if (!next || message.size() < *next || message.size() - *next < 4) return false;
  std::copy_n(message.begin() + static_cast<std::ptrdiff_t>(*next), 4, key.typeClass.begin());
  return true;
}

// Every query and every candidate answer is read here: once a thread's buffers have grown to
// the names it sees, reading allocates nothing.
struct IdentityBuffers {
  DNSQuestionKey query;
  DNSQuestionKey answer;
  static IdentityBuffers& local() {
    thread_local IdentityBuffers buffers;
    return buffers;
  }
};

// The end of the one question of a message whose question name holds no pointer, the form of
// nearly every query and answer: such a question has an identity, and an answer whose question
// has the same bytes has the same identity, with no name to read.
std::optional<std::size_t> plainQuestionEnd(std::span<const std::uint8_t> message) {
  if (!dnsHasOneQuestion(message)) return std::nullopt;
  const std::optional<std::size_t> next = dnsPlainNameEnd(message, kDNSHeaderSize);
  if (!next || message.size() - *next < 4) return std::nullopt;
  return *next + 4;
}

bool hasQuestionIdentity(std::span<const std::uint8_t> message) {
  return plainQuestionEnd(message) || readQuestionIdentity(message, IdentityBuffers::local().query);
}

}  // namespace

std::optional<DNSQuestionKey> dnsQuestionIdentity(std::span<const std::uint8_t> message) {
  DNSQuestionKey key;
  if (!readQuestionIdentity(message, key)) return std::nullopt;
  return key;
}

bool dnsResponseMatchesQuery(std::span<const std::uint8_t> query, std::span<const std::uint8_t> answer) {
  if (query.size() < kDNSHeaderSize || answer.size() < kDNSHeaderSize) return false;
  if (query[0] != answer[0] || query[1] != answer[1]) return false;
  if ((answer[kDNSFlags1Offset] & kDNSFlagQR) == 0) return false;
  if ((query[kDNSFlags1Offset] & kDNSOpcodeMask) != (answer[kDNSFlags1Offset] & kDNSOpcodeMask)) return false;
  if (const std::optional<std::size_t> end = plainQuestionEnd(query);
      end && answer.size() >= *end && dnsHasOneQuestion(answer) &&
      std::equal(query.begin() + kDNSHeaderSize, query.begin() + static_cast<std::ptrdiff_t>(*end),
                 answer.begin() + kDNSHeaderSize)) {
    return true;
  }
  // Another case, a pointer: read and compare the identities.
  IdentityBuffers& buffers = IdentityBuffers::local();
  return readQuestionIdentity(query, buffers.query) && readQuestionIdentity(answer, buffers.answer) &&
         buffers.query == buffers.answer;
}

std::string dnsUpstreamAddress(std::string_view server, std::uint16_t port) {
  // Once per query and server: plain concatenation rather than the formatter.
  const bool v6 = server.find(':') != std::string_view::npos;
  std::string out;  // "a.b.c.d:53" fits the string's own storage
  if (v6) out += '[';
  out += server;
  if (v6) out += ']';
  out += ':';
  out += std::to_string(port);
  return out;
}

std::string_view dnsTransportName(DNSTransport transport) { return transport == DNSTransport::tcp ? "tcp" : "udp"; }

std::string_view dnsTransportTraceName(DNSTransport transport) {
  return transport == DNSTransport::tcp ? "TCP" : "UDP";
}

void DNSLadderPosition::advance(bool truncated) {
  const bool toTCP = truncated && step().transport == DNSTransport::udp;
  ++next_;
  while (toTCP && !done() && step().transport != DNSTransport::tcp) ++next_;
}

asio::awaitable<Result<DNSMessage>> exchangeDNSPacket(const Clock& clock, DNSDeadline deadline, DNSTransport transport,
                                                      std::string server, std::span<const std::uint8_t> query) {
  // Not a coroutine itself: the exchange it returns is the one frame of the attempt.
  if (transport == DNSTransport::tcp) return tcpExchange(clock, deadline, std::move(server), query);
  return udpExchange(clock, deadline, std::move(server), query);
}

namespace {

// `answersChecked`: the exchange gives only answers that belong to the query (the real UDP and
// TCP exchanges do), so the ladder does not check each one again.
asio::awaitable<DNSLadderResult> ladderImpl(DNSDeadline overall, std::span<const std::uint8_t> query,
                                            const std::string& server, const DNSExchangeOperationFn& exchange,
                                            const DNSReadinessCheckFn& readiness, const Clock& clock,
                                            bool answersChecked) {
  const auto start = clock.steadyNow();
  // Every way out sets the answer; no failure is built before one happens.
  DNSLadderResult out;
  auto updateDuration = [&] {
    out.trace.durationMS = std::chrono::duration_cast<std::chrono::milliseconds>(clock.steadyNow() - start).count();
  };
  if (!hasQuestionIdentity(query) || hasFlag(query, kDNSFlagQR)) {
    out.answer = fail("некорректный DNS-запрос");
    co_return out;
  }
  std::optional<Error> last;  // none: the deadline's error
  bool failedBefore = false;
  for (DNSLadderPosition at; !at.done();) {
    if (clock.steadyNow() >= overall) {
      last.reset();
      break;
    }
    if (readiness) {
      // Not bounded by the overall deadline; an attempt started after it fails at once.
      if (Status ready = co_await readiness(); !ready) {
        last = ready.error().wrap(errDNSRouteNotReady.text, errDNSRouteNotReady);
        break;
      }
    }
    const DNSLadderStep& step = at.step();
    const DNSDeadline attemptDeadline = std::min<DNSDeadline>(clock.steadyNow() + step.timeout, overall);
    Result<DNSMessage> got = co_await exchange(attemptDeadline, step.transport, server, query);
    ++out.trace.attempts;
    if (!out.trace.transport.empty()) out.trace.transport += " → ";
    out.trace.transport += dnsTransportTraceName(step.transport);
    updateDuration();

    bool truncated = false;
    Error err;
    if (!got) {
      err = got.error();
    } else if (!answersChecked && !dnsResponseMatchesQuery(query, *got)) {
      err = Error("ответ DNS не соответствует запросу");
    } else if (hasFlag(*got, kDNSFlagTC)) {
      err = Error("усечённый ответ DNS; требуется TCP");
      truncated = true;
    } else {
      out.answer = std::move(got);
      co_return out;
    }
    if (!failedBefore) {
      out.trace.retryReason = err.message();
      failedBefore = true;
    }
    const bool canceled = err.is(errDNSCanceled);
    last = std::move(err);
    if (canceled) break;
    at.advance(truncated);
  }
  updateDuration();
  out.answer = fail(last ? std::move(*last) : Error(errDNSDeadlineExceeded));
  co_return out;
}

}  // namespace

asio::awaitable<DNSLadderResult> resilientDNSExchange(DNSDeadline overall, DNSMessage query, std::string server,
                                                      DNSExchangeOperationFn exchange, DNSReadinessCheckFn readiness,
                                                      const Clock& clock) {
  std::exception_ptr thrown;
  try {
    co_return co_await ladderImpl(overall, query, server, exchange, readiness, clock, false);
  } catch (...) {
    thrown = std::current_exception();
  }
  co_return DNSLadderResult{fail(thrownError(thrown)), {}};
}

DNSForwarder::DNSForwarder(asio::any_io_executor io, dnsPriorityQueue& queue, dnsHealthTracker& health,
                           const std::atomic<int>& riskyDriverMode, const Clock& clock, DNSForwardSettings settings)
    : io_(std::move(io)),
      queue_(queue),
      health_(health),
      riskyDriverMode_(riskyDriverMode),
      clock_(clock),
      settings_(settings),
      exchange_(
          [&clock](DNSDeadline deadline, DNSTransport transport, std::string server, std::span<const std::uint8_t> q) {
            return exchangeDNSPacket(clock, deadline, transport, std::move(server), q);
          }) {}

void DNSForwarder::recordLadder(const std::string& server, const DNSLadderResult& ladder) {
  const Status outcome = ladder.answer ? Status{} : Status(std::unexpected(ladder.answer.error()));
  const std::span<const std::uint8_t> bytes =
      ladder.answer ? std::span<const std::uint8_t>(*ladder.answer) : std::span<const std::uint8_t>{};
  health_.record(server, bytes, outcome, ladder.trace.transport, ladder.trace.attempts, ladder.trace.durationMS,
                 ladder.trace.retryReason, clock_.now());
}

std::size_t DNSForwarder::admissionRoom() const { return queue_.waitingRoom(); }

asio::awaitable<DNSForwardResult> DNSForwarder::forwardDNSRequest(std::span<const std::uint8_t> query, bool matched,
                                                                  bool background, DNSForwardRoute route) {
  // Every way out sets the answer. The frame holds every local, so the road keeps few of them
  // here (the health record is a function of its own): a frame small enough for the I/O
  // thread's frame cache is not allocated anew for every query.
  DNSForwardResult out;
  DNSQueueRelease release;
  std::exception_ptr thrown;
  try {
    const auto start = clock_.steadyNow();
    const DNSDeadline overall = start + kDNSForwardBudget;
    const auto wait = background ? kDNSBackgroundAdmissionWait : kDNSForegroundAdmissionWait;
    const int limit = riskyDriverMode_.load() != 0 ? kDNSForwardRiskyLimit : kDNSForwardLimit;
    const DNSDeadline admissionDeadline = std::min<DNSDeadline>(start + wait, overall);
    release = queue_.acquireAtOnce(admissionDeadline, background, limit);
    if (!release.held()) {
      Result<DNSQueueRelease> slot = co_await queue_.acquire(admissionDeadline, background, limit);
      if (!slot) {
        // Whatever kept the slot away (a full queue, the wait, the deadline), nothing is sent.
        out.answer = fail(background ? errDNSBackgroundDeferred : errDNSQueueBusy);
        co_return out;
      }
      release = std::move(*slot);
    }

    const std::shared_ptr<const std::vector<std::string>> servers =
        route.upstreamServers ? route.upstreamServers() : nullptr;
    if (!servers || servers->empty()) {
      release();
      out.answer = fail("исходный системный DNS не определён");
      co_return out;
    }
    static const DNSReadinessCheckFn noReadiness;
    const DNSReadinessCheckFn& readiness = matched ? route.readiness : noReadiness;
    bool tried = false;  // before any server: the deadline's error
    for (const std::string& server : *servers) {
      if (clock_.steadyNow() >= overall) break;
      // The ladder itself, without the public wrapper's copies: this coroutine catches for it.
      const std::string& sendTo = settings_.upstreamAddress.empty() ? server : settings_.upstreamAddress;
      DNSLadderResult ladder = co_await ladderImpl(overall, query, dnsUpstreamAddress(sendTo, settings_.upstreamPort),
                                                   exchange_, readiness, clock_, true);
      const bool canceled = !ladder.answer && ladder.answer.error().is(errDNSCanceled);
      const bool notReady = !ladder.answer && ladder.answer.error().is(errDNSRouteNotReady);
      // The route not being ready, and our own cancellation, say nothing about the server.
      if (ladder.trace.attempts > 0 && !notReady && !canceled) recordLadder(server, ladder);
      out.upstream = server;
      out.trace = std::move(ladder.trace);
      out.answer = std::move(ladder.answer);
      tried = true;
      if (out.answer || canceled) break;
    }
    release();
    if (!tried) out.answer = fail(errDNSDeadlineExceeded);
    co_return out;
  } catch (...) {
    thrown = std::current_exception();
  }
  release();
  out.answer = fail(thrownError(thrown));
  co_return out;
}

DNSForwardResult DNSForwarder::forwardDNSRequestSync(DNSMessage query, bool matched, bool background,
                                                     DNSForwardRoute route) {
  std::promise<DNSForwardResult> done;
  std::future<DNSForwardResult> result = done.get_future();
  // The query stays here until the forwarding has ended.
  asio::co_spawn(io_, forwardDNSRequest(query, matched, background, std::move(route)),
                 [&done](std::exception_ptr thrown, DNSForwardResult r) {
                   if (thrown) r = DNSForwardResult{fail(thrownError(thrown)), {}, {}};
                   done.set_value(std::move(r));
                 });
  return result.get();
}

}  // namespace vk
