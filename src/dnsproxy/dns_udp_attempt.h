// One UDP attempt toward an upstream server: its query leaves on one of its context's connected
// sockets toward that server together with the other queries of the round of handlers that
// started it (one system call for them all where the system can), at the round's end or in a
// group within it (dns_send_pacing.h), and its answer is the first datagram on that socket whose
// identifier and question are the query's. The answer resumes the attempt's coroutine within the
// read that took it, once the context's lists are free again, not a round of handlers later.
//
// A socket carries many attempts at once, each with its own identifier, as a spoofer still has to
// guess both the socket's port and the identifier of a query in flight on it. Each socket is
// bound by the system to a random ephemeral port when it connects and takes kSocketUses attempts
// at most; one whose attempt got no answer (its deadline came, its receive failed) takes no new
// attempt either, so a late answer to an attempt never meets a later query on the same socket.
// A retired socket is closed once its last attempt has ended. While a socket has attempts in
// flight, its context reads the datagrams waiting on it, up to one read's batch at each wake.
//
// The attempt lives in its exchange's frame and sits in lists of its context meanwhile: the
// round's sends, its socket's attempts and the deadlines of its clock, in the order they come
// due, with one timer per context and clock for the earliest. Ending the attempt (its answer, its
// deadline, a failure, a cancellation of the awaiting coroutine or its destruction) takes it off
// every list: a send still queued never leaves, and a deadline never reaches a socket that is
// gone.
//
// The context must be single-threaded: the attempt, its socket and its context's timers all
// complete on that one thread. Include only inside the proxy: this header pulls in Asio.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "base/clock.h"

namespace vk {

class DNSUDPAttemptLists;
struct DNSUDPAttemptDeadlines;
struct DNSUDPChannel;

class DNSUDPAttempt {
 public:
  using Deadline = std::chrono::steady_clock::time_point;
  static constexpr int kSocketUses = 64;

  // Queues `query` toward `server` and watches `deadline` on `clock`. Opening a socket may fail:
  // then startError() says why and the attempt is not made. `query` must stay valid while the
  // attempt lives.
  DNSUDPAttempt(const boost::asio::any_io_executor& ex, const Clock& clock, Deadline deadline,
                const boost::asio::ip::udp::endpoint& server, std::span<const std::uint8_t> query);
  ~DNSUDPAttempt();
  DNSUDPAttempt(const DNSUDPAttempt&) = delete;
  DNSUDPAttempt& operator=(const DNSUDPAttempt&) = delete;

  const boost::system::error_code& startError() const { return error_; }

  // From now on the context's sockets read and send one datagram per call, as where the system
  // has no calls for several (Windows): for tests of that way on any system.
  static void useOneDatagramCalls(const boost::asio::any_io_executor& ex);

  // One wait, completing with void(error_code) once the attempt has ended: no error with the
  // answer in answer(); timed_out when the deadline came first; operation_aborted when the
  // handler's cancellation slot ended it; otherwise the error of the send or of the socket.
  template <typename Token>
  auto async_wait(Token&& token) {
    return boost::asio::async_initiate<Token, void(boost::system::error_code)>(
        [this](auto handler) {
          boost::asio::cancellation_slot slot = boost::asio::get_associated_cancellation_slot(handler);
          const boost::asio::any_io_executor ex = boost::asio::get_associated_executor(handler, executor_);
          wait(Handler(std::move(handler)), slot, ex);
        },
        token);
  }

  // The answer's bytes once the wait ended without an error.
  std::vector<std::uint8_t>& answer() { return answer_; }

  // The intrusive links of the context's lists; for those lists only.
  struct Link {
    DNSUDPAttempt* prev = nullptr;
    DNSUDPAttempt* next = nullptr;
    bool linked = false;
  };
  Link sendLink;
  Link deadlineLink;
  Link channelLink;

 private:
  friend class DNSUDPAttemptLists;
  struct Cancel;  // what the awaiting coroutine's cancellation slot holds
  using Handler = boost::asio::any_completion_handler<void(boost::system::error_code)>;

  // `ex`: the handler's own executor, where it completes.
  void wait(Handler handler, boost::asio::cancellation_slot slot, const boost::asio::any_io_executor& ex);

  DNSUDPAttemptLists* lists_ = nullptr;          // the context's lists
  DNSUDPAttemptDeadlines* deadlines_ = nullptr;  // the deadlines of this attempt's clock on that context
  DNSUDPChannel* channel_ = nullptr;             // its socket
  boost::asio::any_io_executor executor_;        // the context's, and the waiting handler's once it waits
  std::span<const std::uint8_t> query_;
  std::uint16_t id_ = 0;
  Deadline deadline_;
  std::vector<std::uint8_t> answer_;
  boost::system::error_code error_;
  bool ended_ = false;  // error_ or answer_ holds the outcome
  std::optional<Handler> handler_;
  boost::asio::cancellation_slot slot_;
};

}  // namespace vk
