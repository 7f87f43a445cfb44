// The road of one client query through the proxy: match, forward, bring the host routes of a
// matched A answer in line, answer the client, and leave one live event. Also the one-domain
// rule test. Include only inside the proxy: it pulls in Asio.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/ip/udp.hpp>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/live_config.h"
#include "dnsproxy/dns_events.h"
#include "dnsproxy/dns_exchange.h"
#include "dnsproxy/dns_match.h"
#include "dnsproxy/dns_proxy_socket.h"
#include "systemdns/dns_upstreams.h"

namespace vk {

// Brings a matched domain's cached addresses and host routes in line with an answer and gives
// one route result per address ("203.0.113.10=added"). Runs to its end before the answer goes
// back; it may wait for outside programs but must not block the I/O thread.
// The configuration is the one the query was matched under.
using DNSDomainReconcileFn = std::function<boost::asio::awaitable<std::vector<std::string>>(
    std::string domain, std::vector<std::string> addresses, std::uint32_t minTTL,
    std::shared_ptr<const VeskConfig> config)>;

// The proof, before each attempt of a matched query, that it may leave through the gateway.
using DNSMatchedReadinessFn = std::function<DNSReadinessCheckFn(std::shared_ptr<const VeskConfig> config)>;

struct DNSQueryHandlerHooks {
  DNSDomainReconcileFn reconcile;   // empty: no routes are touched
  DNSMatchedReadinessFn readiness;  // empty: nothing to prove
  // The user stopped the routing, but the proxy answers on (kept, or while the stop restores the
  // Windows DNS): every name goes to the ordinary DNS servers and no route changes.
  std::function<bool()> routingStopped;
  std::function<void(const std::string& line)> log;  // the service log when empty
};

class DNSQueryHandler {
 public:
  const DNSQueryHandlerHooks& hooks() const { return hooks_; }
  DNSQueryHandler(ActiveDNSProxyConfig& liveConfig, const SystemDNSUpstreams& upstreams, DNSForwarder& forwarder,
                  DNSProxyEventLog& events, DNSQueryHandlerHooks hooks = {});

  // Answers the client on the proxy's socket. A datagram that already is a response is dropped,
  // so two proxies can never answer each other without end.
  boost::asio::awaitable<void> handleDNSProxyPacket(DNSProxyLane& socket, DNSMessage datagram,
                                                    boost::asio::ip::udp::endpoint client);

  // How many new queries the admission queue would take now; the rest would be refused at once.
  std::size_t admissionRoom() const;

  // The rule test of one domain; blocks the calling thread (an API request's), never an I/O one.
  DNSProxyTestResponse testDNSProxyDomain(std::string_view domain);

 private:
  // Kept or stopping: no name is routed.
  bool routingStopped() const;
  // The route reads `config`, which must outlive the forwarding it is given to.
  DNSForwardRoute routeFor(bool matched, const std::shared_ptr<const VeskConfig>& config) const;
  void log(const std::string& line) const;

  ActiveDNSProxyConfig& liveConfig_;
  const SystemDNSUpstreams& upstreams_;
  DNSForwarder& forwarder_;
  DNSProxyEventLog& events_;
  DNSQueryHandlerHooks hooks_;
};

}  // namespace vk
