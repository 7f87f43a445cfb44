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
// The attempts themselves, their sends and their deadlines are dns_udp_attempt.h's.
//
// Include only inside the proxy: this header pulls in Asio.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <memory>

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

}  // namespace vk
