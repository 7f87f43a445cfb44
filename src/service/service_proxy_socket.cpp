/*
 * Binds the proxy's UDP listener across the root's io contexts and starts reading from it.
 */
#include "service/service_proxy_socket.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>

#include "base/format.h"
#include "dnsproxy/dns_proxy_graph.h"
#include "dnsproxy/dns_proxy_socket.h"
#include "platform/session.h"
#include "service/service_root.h"

namespace vk {
namespace asio = boost::asio;

std::vector<DNSPortBinding> ServiceProxySocket::portConflicts(const std::string& address) {
  // The service's own process id goes along with the address.
  return dnsPortConflictBindingsForAddress(static_cast<std::int64_t>(platform::currentProcessId()), address);
}

Result<std::shared_ptr<DNSProxyListener>> ServiceProxySocket::bind(const std::string& address) {
  boost::system::error_code ec;
  const asio::ip::address ip = asio::ip::make_address(address, ec);
  // The address must be a literal: a host name such as "localhost" does not parse and is returned
  // as a listen error, not thrown.
  if (ec) return fail(sformat("listen udp %s: %s", address, ec.message()));
  std::vector<asio::any_io_executor> contexts;
  for (std::size_t i = 0; i < root_.ioContextCount(); ++i) contexts.push_back(root_.ioContext(i).get_executor());
  // One executor per io context, in index order. The log callback captures this, so this object
  // must outlive its use.
  auto listener = bindDNSProxySocket({ip, port_}, contexts, {contexts.size(), root_.ioThreadsPerContext()},
                                     [this](const std::string& line) { root_.log(line); });
  if (!listener) return fail(listener.error());
  return std::shared_ptr<DNSProxyListener>(std::move(*listener));
}

void ServiceProxySocket::startReader(const std::shared_ptr<DNSProxyListener>& listener) {
  // A null listener, or one of another type, fails the cast and starts no reader.
  if (auto socket = std::dynamic_pointer_cast<DNSProxySocket>(listener)) root_.dnsProxy().startDNSProxyReader(socket);
}

}  // namespace vk
