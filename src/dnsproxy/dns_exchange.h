// Forwarding one DNS query upstream: admission through the queue, then for each upstream
// server a ladder of UDP (1 s), UDP (1.5 s) and TCP (2.5 s) attempts, all inside an overall
// budget of 8 s. An answer is only taken when it answers this very query (identifier, QR,
// opcode and question), and it is returned byte for byte as the upstream sent it.
//
// Upstream bytes are hostile: reads are bounded (65535-byte datagram buffers, one
// length-prefixed message per TCP connection) and anything that does not answer the query is
// dropped or refused, never trusted. A UDP attempt rides one of its context's sockets toward the
// server, and a socket whose attempt got no answer takes no later one (dns_udp_attempt.h); each
// wait ends at its deadline (a TCP step's races a timer, a UDP attempt's is kept by its context),
// so no read outlives it. Every duration is measured on the forwarder's clock,
// the waits included. Nothing here blocks an I/O thread.
//
// Include only inside the proxy: this header pulls in Asio's coroutine types.
#pragma once

#include <array>
#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/result.h"
#include "dnsproxy/dns_queue.h"

namespace vk {

class dnsHealthTracker;

using DNSMessage = std::vector<std::uint8_t>;

// An attempt that got no answer before its own time-out.
inline const ErrorKind errDNSExchangeTimeout{"нет ответа DNS в срок"};

// What one server's ladder did.
struct dnsExchangeTrace {
  std::string transport;  // "UDP → UDP → TCP"; empty when no attempt was made
  int attempts = 0;       // exchanges started
  std::int64_t durationMS = 0;
  std::string retryReason;  // the first failed attempt's text
  bool operator==(const dnsExchangeTrace&) const = default;
};

// How one attempt reaches the server.
enum class DNSTransport : std::uint8_t { udp, tcp };
// "udp" or "tcp", as the exchange's errors name it.
std::string_view dnsTransportName(DNSTransport transport);
// "UDP" or "TCP", as the trace names it.
std::string_view dnsTransportTraceName(DNSTransport transport);

// One step of a server's ladder: the attempt's transport and its own time-out.
struct DNSLadderStep {
  DNSTransport transport = DNSTransport::udp;
  std::chrono::nanoseconds timeout{};
  bool operator==(const DNSLadderStep&) const = default;
};

// The ladder's steps, in order; their time-outs are measured on the forwarder's clock.
inline constexpr std::array<DNSLadderStep, 3> kDNSLadderSteps{{
    {DNSTransport::udp, std::chrono::seconds(1)},
    {DNSTransport::udp, std::chrono::milliseconds(1500)},
    {DNSTransport::tcp, std::chrono::milliseconds(2500)},
}};

// Where a server's ladder stands: the step to attempt next, until every step is spent.
class DNSLadderPosition {
 public:
  bool done() const { return next_ >= kDNSLadderSteps.size(); }
  // Only while not done.
  const DNSLadderStep& step() const { return kDNSLadderSteps[next_]; }
  // Past the step just attempted. A truncated answer over UDP will not get better over UDP:
  // the ladder goes straight to its TCP step.
  void advance(bool truncated);

 private:
  std::size_t next_ = 0;
};

// The budgets of one forwarding, on the same clock.
inline constexpr std::chrono::seconds kDNSForwardBudget{8};
inline constexpr std::chrono::seconds kDNSForegroundAdmissionWait{2};
inline constexpr std::chrono::milliseconds kDNSBackgroundAdmissionWait{250};
inline constexpr int kDNSForwardLimit = 32;
inline constexpr int kDNSForwardRiskyLimit = 4;

// Where forwarding sends: always port 53 of the chosen server in the service; tests point it at
// their fake servers. On Windows every loopback address is the machine's own, which no match DNS
// server may be, so a test there keeps real-looking servers in the configuration and sends every
// forward to its fake server's address instead.
struct DNSForwardSettings {
  std::uint16_t upstreamPort = 53;
  std::string upstreamAddress;  // empty: the chosen server's own
};

// The question of a message: its name (lower-cased) and the four raw bytes of type and class.
// Only for a message of at least 12 bytes with exactly one question that can be read.
struct DNSQuestionKey {
  std::string name;
  std::array<std::uint8_t, 4> typeClass{};
  bool operator==(const DNSQuestionKey&) const = default;
};
std::optional<DNSQuestionKey> dnsQuestionIdentity(std::span<const std::uint8_t> message);

// True only when `answer` answers `query`: both have a header, the identifiers and opcodes are
// equal, the answer has QR set, and both carry the same question identity.
bool dnsResponseMatchesQuery(std::span<const std::uint8_t> query, std::span<const std::uint8_t> answer);

// "8.8.8.8:53", "[fe80::1]:53": the server with the port, an IPv6 address in brackets.
std::string dnsUpstreamAddress(std::string_view server, std::uint16_t port);

// One exchange: the deadline (on the forwarder's clock), the transport, the server with port,
// the query. The query must stay valid until the awaitable completes.
using DNSExchangeOperationFn = std::function<boost::asio::awaitable<Result<DNSMessage>>(
    DNSDeadline deadline, DNSTransport transport, std::string server, std::span<const std::uint8_t> query)>;

// A check run before every attempt; an error stops the ladder with errDNSRouteNotReady
// wrapping it. It may wait for slow work (a gateway probe, a route change) but must not block
// the I/O thread: run such work elsewhere and co_await it.
using DNSReadinessCheckFn = std::function<boost::asio::awaitable<Status>()>;

// One exchange: UDP over a pooled connected socket, TCP over a fresh connection. Every destination passes the outbound
// guard first. UDP: datagrams that do not answer the query are dropped and the read goes on. TCP: one message with the
// 2-byte length prefix each way. Fails with the socket error, a time-out (errDNSExchangeTimeout), errDNSCanceled,
// "слишком длинный DNS-запрос", "неполный заголовок DNS/TCP" or "DNS/TCP-ответ не соответствует запросу". The deadline
// is on `clock`, which also times the wait for the answer.
boost::asio::awaitable<Result<DNSMessage>> exchangeDNSPacket(const Clock& clock, DNSDeadline deadline,
                                                             DNSTransport transport, std::string server,
                                                             std::span<const std::uint8_t> query);

struct DNSLadderResult {
  Result<DNSMessage> answer;
  dnsExchangeTrace trace;
};

// The retry ladder against one server ("host:port"), under the overall deadline; the steps'
// time-outs and the trace's duration are measured on `clock`. A query that is no proper query
// (no question identity, or QR set) fails with "некорректный DNS-запрос" and no attempt. An
// empty readiness check means none.
boost::asio::awaitable<DNSLadderResult> resilientDNSExchange(DNSDeadline overall, DNSMessage query, std::string server,
                                                             DNSExchangeOperationFn exchange,
                                                             DNSReadinessCheckFn readiness, const Clock& clock);

struct DNSForwardResult {
  Result<DNSMessage> answer;  // the upstream's bytes unchanged, or the error
  std::string upstream;       // plain address that answered, or the last one tried; empty when none
  dnsExchangeTrace trace;     // of that server's ladder
};

// Where one query may go, supplied by the caller per query (it knows the configuration in force).
struct DNSForwardRoute {
  // The servers to try in order: for a matched name only the match DNS server, otherwise the
  // remembered system servers. Consulted once, after admission; shared, so that the road need
  // not copy the list for every query.
  std::function<std::shared_ptr<const std::vector<std::string>>()> upstreamServers;
  // For a matched name: proves the way through the gateway before each attempt. Its errors
  // keep their identity inside errDNSRouteNotReady. Not used for other names.
  DNSReadinessCheckFn readiness;
};

class DNSForwarder {
 public:
  // `riskyDriverMode` lowers the admission limit from 32 to 4 while set. `clock` times the
  // budgets, the ladder and its waits and stamps the health records; the queue should run on
  // the same clock. Everything given must outlive the forwarder.
  DNSForwarder(boost::asio::any_io_executor io, dnsPriorityQueue& queue, dnsHealthTracker& health,
               const std::atomic<int>& riskyDriverMode, const Clock& clock = systemClock(),
               DNSForwardSettings settings = {});

  // Admission: foreground waits at most 2 s, background 250 ms; without a slot, nothing is
  // sent and the result is errDNSQueueBusy or errDNSBackgroundDeferred. No servers gives
  // "исходный системный DNS не определён". Each server's ladder with at least one attempt
  // and no readiness failure is recorded in the health tracker. Cancelling the awaiting
  // coroutine (a cancellation signal emitted on its own strand) ends the forwarding with
  // errDNSCanceled, records nothing and gives the slot back.
  // The query must stay valid until the awaitable completes.
  boost::asio::awaitable<DNSForwardResult> forwardDNSRequest(std::span<const std::uint8_t> query, bool matched,
                                                             bool background, DNSForwardRoute route);
  // The same on the forwarder's executor, blocking the calling thread until it ends. For
  // worker and request threads only: never call it from one of the executor's own threads.
  DNSForwardResult forwardDNSRequestSync(DNSMessage query, bool matched, bool background, DNSForwardRoute route);

  const DNSForwardSettings& settings() const { return settings_; }
  // How many foreground requests would be admitted now (slots or waiting places); none while
  // every waiting place is taken and the next is turned away at once.
  std::size_t admissionRoom() const;

 private:
  boost::asio::any_io_executor io_;
  dnsPriorityQueue& queue_;
  dnsHealthTracker& health_;
  const std::atomic<int>& riskyDriverMode_;
  const Clock& clock_;
  DNSForwardSettings settings_;
  DNSExchangeOperationFn exchange_;  // the real exchange, on clock_

  void recordLadder(const std::string& server, const DNSLadderResult& ladder);
};

}  // namespace vk
