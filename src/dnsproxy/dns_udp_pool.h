// Connected UDP sockets toward the upstream servers, kept per I/O context for reuse: opening,
// connecting, registering with the reactor and closing a socket for every query costs more
// than the exchange itself.
//
// Each socket is bound by the system to a random ephemeral port when it connects, serves one
// exchange at a time, and goes back to the pool only after an exchange that got its answer;
// after kMaxUses exchanges it is closed, so a spoofer must still guess a port that keeps changing
// as well as the query's identifier. A socket whose exchange failed, timed out or was cancelled
// is closed, so late answers to an attempt never meet a later query; a copy of an answer that
// arrives after it is read by the next exchange and dropped by its answer check. The sockets die
// with their I/O context.
//
// The queries of the exchanges that start in one round of a context's handlers leave together,
// right after that round (asyncSendDNSUDPThenReceive), so the upstream is woken once for them all
// instead of once per query; each exchange then sleeps until its socket has read a datagram.
//
// Include only inside the proxy: this header pulls in Asio.
#pragma once

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <memory>
#include <span>

namespace vk {

class dnsUDPSocketLease {
 public:
  using Socket = boost::asio::ip::udp::socket;
  static constexpr int kMaxUses = 64;

  // A pooled socket connected to the endpoint on the executor's context, or a fresh one.
  // Fails with the socket error of opening or connecting.
  static dnsUDPSocketLease take(const boost::asio::any_io_executor& ex, const boost::asio::ip::udp::endpoint& endpoint,
                                boost::system::error_code& ec);

  dnsUDPSocketLease(dnsUDPSocketLease&&) noexcept = default;
  dnsUDPSocketLease& operator=(dnsUDPSocketLease&&) = delete;
  dnsUDPSocketLease(const dnsUDPSocketLease&) = delete;
  ~dnsUDPSocketLease();

  Socket& socket() { return *socket_; }
  // The exchange got its answer: the socket may serve another one.
  void reusable() { reusable_ = true; }

  struct Pooled {
    std::unique_ptr<Socket> socket;
    int uses = 0;
  };

 private:
  dnsUDPSocketLease(void* pool, boost::asio::ip::udp::endpoint endpoint, Pooled pooled)
      : pool_(pool), endpoint_(std::move(endpoint)), socket_(std::move(pooled.socket)), uses_(pooled.uses) {}

  void* pool_ = nullptr;  // the context's pool service
  boost::asio::ip::udp::endpoint endpoint_;
  std::unique_ptr<Socket> socket_;
  int uses_ = 0;
  bool reusable_ = false;
};

using DNSUDPSendHandler = boost::asio::any_completion_handler<void(boost::system::error_code, std::size_t)>;

// The caller's side of a send that then receives; it must stay valid until the handler is called.
struct DNSUDPSendWait {
  // Set by the caller when it gives up (its deadline): a send still queued then never leaves.
  // A cancellation of the handler's slot sets it too while the send is queued.
  bool stop = false;
  boost::system::error_code sendError;  // the send's, when it failed
};

// Queues one datagram on the connected socket of the executor's context: the round's sends are
// made once its handlers have run. As it leaves, a receive into `into` starts on that context,
// and the handler is called with the size of the first datagram the socket reads (its own
// executor must be of that context). The receive is a read the reactor makes once the socket
// is readable, so the wait costs no change of the socket's registration; a datagram already
// waiting (a late copy of an earlier answer) is read at once. When the send failed, its error is
// in `wait` and the handler's says nothing more. The handler gets operation_aborted when
// `wait.stop` was set before the send and when the receive is cancelled (a cancellation of the
// handler's slot ends it). Socket, bytes and `into` must stay valid until then.
void queueDNSUDPSendThenReceive(const boost::asio::any_io_executor& ex, boost::asio::ip::udp::socket& socket,
                                std::span<const std::uint8_t> bytes, std::span<std::uint8_t> into, DNSUDPSendWait& wait,
                                DNSUDPSendHandler handler);

// The same as an asynchronous operation completing with void(error_code, size_t).
template <typename Token>
auto asyncSendDNSUDPThenReceive(const boost::asio::any_io_executor& ex, boost::asio::ip::udp::socket& socket,
                                std::span<const std::uint8_t> bytes, std::span<std::uint8_t> into, DNSUDPSendWait& wait,
                                Token&& token) {
  return boost::asio::async_initiate<Token, void(boost::system::error_code, std::size_t)>(
      [&ex, &socket, bytes, into, &wait](auto handler) {
        queueDNSUDPSendThenReceive(ex, socket, bytes, into, wait, DNSUDPSendHandler(std::move(handler)));
      },
      token);
}

}  // namespace vk
