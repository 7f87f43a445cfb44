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
// right after that round (queueDNSUDPSend), so the upstream is woken once for them all instead of
// once per query; each exchange then sleeps in a receive on its socket.
//
// Include only inside the proxy: this header pulls in Asio.
#pragma once

#include <boost/asio/any_io_executor.hpp>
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

// One datagram queued to leave after its round, shared by the exchange that queued it and the
// queue until then.
struct DNSUDPSend {
  // The connected socket it leaves on. The exchange clears it when it gives up (its deadline, its
  // cancellation, any way out): a send still queued then never leaves.
  boost::asio::ip::udp::socket* socket = nullptr;
  std::span<const std::uint8_t> bytes;  // valid while `socket` is set
  // The send's error, when it failed; the socket's pending operations are then cancelled, so the
  // exchange's receive ends with operation_aborted and the exchange finds the reason here.
  boost::system::error_code sendError;
};

// Queues one datagram on the executor's context, which must be single-threaded: the sends of a
// round of its handlers are made back to back once those handlers have run. The caller starts its
// receive on the socket before its handler returns (it co_awaits the receive right after
// queueing), so the answer always finds the receive in place. A receive, unlike a wait for
// readability, is a read the reactor makes once the socket is readable and needs no change of
// the socket's registration with the reactor.
void queueDNSUDPSend(const boost::asio::any_io_executor& ex, std::shared_ptr<DNSUDPSend> send);

}  // namespace vk
