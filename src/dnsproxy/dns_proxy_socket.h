// The proxy's published UDP socket. It is read on every I/O context of the service, each
// through a lane: a descriptor of its own on that context, so the threads never share a
// reactor. The reader of a lane alone receives on it; the per-datagram tasks started by that
// reader answer through the same lane, whose lock keeps their sends and the reader's stop
// apart from its close.
#pragma once

#include <atomic>
#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "base/result.h"
#include "dnsproxy/proxy_state.h"

namespace vk {

class DNSProxyLane {
 public:
  explicit DNSProxyLane(boost::asio::ip::udp::socket socket);

  // For the lane's reader only.
  boost::asio::ip::udp::socket& receiveSocket() { return socket_; }
  // One datagram, without waiting: a full send buffer drops the answer and the client retries.
  Status sendTo(std::span<const std::uint8_t> bytes, const boost::asio::ip::udp::endpoint& to);
  // Ends the pending read (from any thread); nothing once the lane is closed.
  void cancelReceive();
  void close();
  bool closed() const;

 private:
  boost::asio::ip::udp::socket socket_;
  mutable std::mutex sendMu_;
  bool closed_ = false;
};

class DNSProxySocket final : public DNSProxyListener {
 public:
  // The bound socket becomes the first lane, on the socket's own executor.
  explicit DNSProxySocket(boost::asio::ip::udp::socket socket);
  // Adds a lane on another executor, through a duplicate of the first lane's descriptor. Only
  // before the reader starts.
  Status addLane(const boost::asio::any_io_executor& executor);

  std::size_t laneCount() const { return lanes_.size(); }
  DNSProxyLane& lane(std::size_t index) { return *lanes_[index]; }

  // Raises the stop signal; every lane's reader sees it within a second.
  void stop() override { stopped_.store(true); }
  bool stopRequested() const { return stopped_.load(); }
  // Closes every lane.
  void close() override;

  // For tests: the next datagram received on any lane is dropped and its read fails with this
  // error, as a Windows socket reports a reset or an oversized datagram.
  void injectReceiveError(boost::system::error_code error);
  // The injected error, once; none by default.
  boost::system::error_code takeInjectedReceiveError();

 private:
  std::vector<std::unique_ptr<DNSProxyLane>> lanes_;
  std::atomic<bool> stopped_{false};
  std::mutex injectedMu_;
  boost::system::error_code injected_;
};

}  // namespace vk
