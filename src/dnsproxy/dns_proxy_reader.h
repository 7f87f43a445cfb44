// The reader of a published proxy socket: on each lane 4096-byte buffers (one, or one per
// datagram of a batched read), reads that see a raised stop signal within a second, and one
// task per datagram that it never waits for.
#pragma once

#include <atomic>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <functional>
#include <memory>

#include "dnsproxy/dns_proxy_socket.h"
#include "dnsproxy/dns_query_handler.h"
#include "dnsproxy/proxy_state.h"

namespace vk {

// Read failures in a row after which a lane pauses briefly before reading on.
inline constexpr int kDNSProxyReadFailurePause = 8;

// A read error that means the socket is gone (closed, cancelled); any other concerns one
// datagram and the reader goes on.
bool dnsProxyReadEndsReader(const boost::system::error_code& error);

struct DNSProxyReaderHooks {
  // Called once when the reader of the published socket ends (the domain-cache validator stops).
  std::function<void()> onPublishedReaderExit;
  std::function<void(const std::string& line)> log;  // the service log when empty
};

// Reads every lane of the socket, each on its own executor and with the socket's reads per lane
// at once, until the stop signal is raised or
// the socket is closed under any lane; then has the run state close the socket when it is still
// the published one (the proxy is stopped), or closes it itself. A datagram's task runs on its lane's
// executor and answers through that lane.
boost::asio::awaitable<void> runDNSProxyReader(std::shared_ptr<DNSProxySocket> listener, DNSQueryHandler& handler,
                                               DNSProxyRunState& state, DNSProxyReaderHooks hooks = {});

}  // namespace vk
