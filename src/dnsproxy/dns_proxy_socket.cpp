#include "dnsproxy/dns_proxy_socket.h"

#include <boost/asio/buffer.hpp>
#include <utility>

#include "base/format.h"
#include "platform/socket_handle.h"

namespace vk {

DNSProxyLane::DNSProxyLane(boost::asio::ip::udp::socket socket) : socket_(std::move(socket)) {
  boost::system::error_code ignored;
  socket_.non_blocking(true, ignored);
}

Status DNSProxyLane::sendTo(std::span<const std::uint8_t> bytes, const boost::asio::ip::udp::endpoint& to) {
  std::lock_guard guard(sendMu_);
  if (closed_) return fail("use of closed network connection");
  boost::system::error_code ec;
  socket_.send_to(boost::asio::buffer(bytes.data(), bytes.size()), to, 0, ec);
  if (ec) return fail(ec.message());
  return {};
}

void DNSProxyLane::cancelReceive() {
  std::lock_guard guard(sendMu_);
  if (closed_) return;
  boost::system::error_code ignored;
  socket_.cancel(ignored);
}

void DNSProxyLane::close() {
  std::lock_guard guard(sendMu_);
  closed_ = true;
  boost::system::error_code ignored;
  socket_.close(ignored);
}

bool DNSProxyLane::closed() const {
  std::lock_guard guard(sendMu_);
  return closed_;
}

void DNSProxySocket::injectReceiveError(boost::system::error_code error) {
  std::lock_guard guard(injectedMu_);
  injected_ = error;
}

boost::system::error_code DNSProxySocket::takeInjectedReceiveError() {
  std::lock_guard guard(injectedMu_);
  return std::exchange(injected_, {});
}

DNSProxySocket::DNSProxySocket(boost::asio::ip::udp::socket socket) {
  lanes_.push_back(std::make_unique<DNSProxyLane>(std::move(socket)));
}

Status DNSProxySocket::addLane(const boost::asio::any_io_executor& executor) {
  boost::asio::ip::udp::socket& first = lanes_.front()->receiveSocket();
  boost::system::error_code ec;
  const boost::asio::ip::udp::endpoint local = first.local_endpoint(ec);
  if (ec) return fail(sformat("DNS proxy socket: %s", ec.message()));
  auto copy = platform::duplicateSocketHandle(static_cast<platform::NativeSocket>(first.native_handle()));
  if (!copy) return fail(copy.error());
  boost::asio::ip::udp::socket socket(executor);
  socket.assign(local.protocol(), static_cast<boost::asio::ip::udp::socket::native_handle_type>(*copy), ec);
  if (ec) {
    platform::closeSocketHandle(*copy);  // not adopted: still ours
    return fail(sformat("DNS proxy socket: %s", ec.message()));
  }
  lanes_.push_back(std::make_unique<DNSProxyLane>(std::move(socket)));
  return {};
}

void DNSProxySocket::close() {
  for (auto& lane : lanes_) lane->close();
}

}  // namespace vk
