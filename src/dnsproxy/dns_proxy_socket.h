// The proxy's published UDP socket. The reader alone receives on it; the per-datagram tasks
// send their answers through sendTo, which a lock keeps apart from the reader's close.
#pragma once

#include <atomic>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <mutex>
#include <span>

#include "core/base/result.h"
#include "dnsproxy/proxy_state.h"

namespace vk {

class DNSProxySocket final : public DNSProxyListener {
 public:
  explicit DNSProxySocket(boost::asio::ip::udp::socket socket);
  // Raises the stop signal; the reader sees it before its next read, at most a second later.
  void stop() override { stopped_.store(true); }
  bool stopRequested() const { return stopped_.load(); }

  // For the reader only.
  boost::asio::ip::udp::socket& receiveSocket() { return socket_; }
  // One datagram, without waiting: a full send buffer drops the answer and the client retries.
  Status sendTo(std::span<const std::uint8_t> bytes, const boost::asio::ip::udp::endpoint& to);
  void close();

 private:
  boost::asio::ip::udp::socket socket_;
  std::mutex sendMu_;
  bool closed_ = false;
  std::atomic<bool> stopped_{false};
};

}  // namespace vk
