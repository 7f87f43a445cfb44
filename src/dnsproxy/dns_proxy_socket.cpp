#include "dnsproxy/dns_proxy_socket.h"

#include <boost/asio/buffer.hpp>

namespace vk {

DNSProxySocket::DNSProxySocket(boost::asio::ip::udp::socket socket) : socket_(std::move(socket)) {
  boost::system::error_code ignored;
  socket_.non_blocking(true, ignored);
}

Status DNSProxySocket::sendTo(std::span<const std::uint8_t> bytes, const boost::asio::ip::udp::endpoint& to) {
  std::lock_guard guard(sendMu_);
  if (closed_) return fail("use of closed network connection");
  boost::system::error_code ec;
  socket_.send_to(boost::asio::buffer(bytes.data(), bytes.size()), to, 0, ec);
  if (ec) return fail(ec.message());
  return {};
}

void DNSProxySocket::close() {
  std::lock_guard guard(sendMu_);
  closed_ = true;
  boost::system::error_code ignored;
  socket_.close(ignored);
}

}  // namespace vk
