// One UDP attempt toward an upstream server while it is in flight: its query, which leaves right
// after the round of its context's handlers that started it, together with the other queries of
// that round, so that the upstream is woken once for them all; and its deadline, which ends the
// pending receive on the attempt's socket.
//
// The attempt lives in its exchange's frame and sits in two lists of its context meanwhile: the
// round's sends and the deadlines, in the order they come due. So an attempt costs neither an
// allocation nor a timer of its own: each context keeps one timer per clock, for the earliest
// deadline. Ending the attempt (its destruction, on every way out of the exchange) takes it off
// both lists: a send still queued never leaves, and a deadline never reaches a socket that is gone.
//
// The context must be single-threaded: the attempt, its socket, its receive and its context's
// timer all complete on that one thread. Include only inside the proxy: this header pulls in Asio.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>
#include <chrono>
#include <cstdint>
#include <span>

#include "base/clock.h"

namespace vk {

class DNSUDPAttemptLists;
struct DNSUDPAttemptDeadlines;

class DNSUDPAttempt {
 public:
  using Socket = boost::asio::ip::udp::socket;
  using Deadline = std::chrono::steady_clock::time_point;

  // Queues `query` to leave on `socket` (connected) after the round, and watches `deadline` on
  // `clock`. The caller starts its receive on the socket before its handler returns (it co_awaits
  // the receive right after), so that the answer always finds the receive in place. A receive,
  // unlike a wait for readability, is a read the reactor makes once the socket is readable and
  // needs no change of the socket's registration with the reactor. `query` must stay valid while
  // the attempt lives.
  DNSUDPAttempt(const boost::asio::any_io_executor& ex, const Clock& clock, Deadline deadline, Socket& socket,
                std::span<const std::uint8_t> query);
  ~DNSUDPAttempt();
  DNSUDPAttempt(const DNSUDPAttempt&) = delete;
  DNSUDPAttempt& operator=(const DNSUDPAttempt&) = delete;

  // The send failed: its error. The socket's pending operations were cancelled for it, so the
  // receive ended with operation_aborted.
  const boost::system::error_code& sendError() const { return sendError_; }
  // The deadline came first: the socket's pending operations were cancelled for it.
  bool expired() const { return expired_; }

  // The intrusive links of the context's lists; for those lists only.
  struct Link {
    DNSUDPAttempt* prev = nullptr;
    DNSUDPAttempt* next = nullptr;
    bool linked = false;
  };
  Link sendLink;
  Link deadlineLink;

 private:
  friend class DNSUDPAttemptLists;

  DNSUDPAttemptLists* lists_ = nullptr;          // the context's lists
  DNSUDPAttemptDeadlines* deadlines_ = nullptr;  // the deadlines of this attempt's clock on that context
  Socket& socket_;
  std::span<const std::uint8_t> query_;
  Deadline deadline_;
  boost::system::error_code sendError_;
  bool expired_ = false;
};

}  // namespace vk
