#include "dnsproxy/dns_query_handler.h"

#include "core/service_log.h"
#include "dnsproxy/dns_health.h"
#include "dnsproxy/dns_match.h"
#include "dnsproxy/dns_message.h"
#include "dnsproxy/dns_own_query.h"
#include "domainrules/simple_domain_input.h"

namespace vk {
namespace asio = boost::asio;

DNSQueryHandler::DNSQueryHandler(ActiveDNSProxyConfig& liveConfig, const SystemDNSUpstreams& upstreams,
                                 DNSForwarder& forwarder, DNSProxyEventLog& events, DNSQueryHandlerHooks hooks)
    : liveConfig_(liveConfig),
      upstreams_(upstreams),
      forwarder_(forwarder),
      events_(events),
      hooks_(std::move(hooks)) {}

void DNSQueryHandler::log(const std::string& line) const {
  if (hooks_.log) {
    hooks_.log(line);
  } else {
    serviceLogf("%s", line);
  }
}

bool DNSQueryHandler::routingStopped() const { return hooks_.routingStopped && hooks_.routingStopped(); }

DNSForwardRoute DNSQueryHandler::routeFor(bool matched, const std::shared_ptr<const VeskConfig>& config) const {
  DNSForwardRoute route;
  // The caller holds the configuration until the forwarding ends: no shared count for the I/O
  // threads to bounce between them.
  // Two pointers each, so the function holds them in place instead of on the heap.
  const VeskConfig* raw = config.get();
  if (matched) {
    route.upstreamServers = [this, raw] { return dnsProxySharedUpstreamServers(true, *raw, upstreams_); };
  } else {
    route.upstreamServers = [this, raw] { return dnsProxySharedUpstreamServers(false, *raw, upstreams_); };
  }
  if (matched && hooks_.readiness) route.readiness = hooks_.readiness(config);
  return route;
}

std::size_t DNSQueryHandler::admissionRoom() const { return forwarder_.admissionRoom(); }

asio::awaitable<void> DNSQueryHandler::handleDNSProxyPacket(DNSProxyLane& socket, DNSMessage datagram,
                                                            asio::ip::udp::endpoint client) {
  if (dnsIsResponse(datagram)) co_return;

  // This thread's copy: the I/O threads share no lock or count for it.
  const std::shared_ptr<const LiveConfigSnapshot> live = liveConfig_.threadServiceDNSProxyConfig();
  std::string questionName = dnsQuestionName(datagram);
  DNSProxyMatch match = dnsProxyMatch(questionName, *live->config);
  // A name that matches while the routing is stopped goes the unmatched way; its event keeps
  // the rule and says why.
  const bool bypassed = match.matched && routingStopped();
  if (bypassed) match.matched = false;
  const std::string firstUpstream = dnsProxyFirstUpstreamServer(match.matched, *live->config, upstreams_);
  events_.countDNSProxyQuery(match.matched);
  const std::string queryType = dnsQuestionType(datagram);

  // On the heap, so that the send's completion takes it over without a copy and this
  // coroutine's frame stays small enough for the I/O thread's frame cache.
  auto event = std::make_unique<DNSProxyEvent>(
      dnsProxyEventFor("query", std::move(questionName), queryType, match, firstUpstream, live->revision));
  event->RoutingStopped = bypassed;
  // The event keeps the name until it is stored, which is the last thing done here.
  const std::string& name = event->Domain;

  DNSForwardResult forwarded =
      co_await forwarder_.forwardDNSRequest(datagram, match.matched, false, routeFor(match.matched, live->config));
  copyDNSExchangeTrace(*event, forwarded.trace);
  event->Upstream = forwarded.upstream;

  if (!forwarded.answer) {
    const Error& error = forwarded.answer.error();
    event->Error = error.message();
    log(sformat("DNS Proxy forward error domain=%s server=%s matched=%v rule=%s source=%s: %v", name, firstUpstream,
                match.matched, match.rule, match.source, error));
    events_.appendDNSProxyEvent(std::move(*event));
    DNSMessage servfail = buildDNSServFail(datagram);
    if (!servfail.empty()) socket.queueSendTo(std::move(servfail), client, {});
    co_return;
  }

  DNSMessage& answer = *forwarded.answer;
  DNSARecords records = dnsAnswerARecordsWithTTL(answer);
  // NOERROR and NXDOMAIN both describe the name, so both reconcile its routes.
  const Status rcode = dnsResponseError(answer);
  if (!rcode) event->Error = rcode.error().message();
  if (match.matched && queryType == "A" && answer.size() >= 12 && rcode && hooks_.reconcile) {
    event->RouteResults = co_await hooks_.reconcile(name, records.addresses, records.minTTL, live->config);
  }
  event->AnswerIPs = std::move(records.addresses);

  // An answer no UDP datagram can carry would reach the client as nothing; a reply with TC set
  // sends it to TCP instead.
  const bool fits = dnsFitsUDP(answer.size(), client.address().is_v6());
  DNSMessage reply = fits ? std::move(answer) : buildDNSTruncatedReply(datagram);
  // The event is stored once the answer has left, with the send's error if it failed.
  socket.queueSendTo(std::move(reply), client, [&events = events_, event = std::move(event)](Status sent) {
    if (!sent) event->Error = sent.error().message();
    events.appendDNSProxyEvent(std::move(*event));
  });
}

DNSProxyTestResponse DNSQueryHandler::testDNSProxyDomain(std::string_view domain) {
  const std::string normalized = normalizeSimpleDomainInput(domain);
  const LiveConfigSnapshot live = liveConfig_.currentServiceDNSProxyConfig();
  const DNSProxyMatch match = dnsProxyMatch(normalized, *live.config);
  const std::string firstUpstream = dnsProxyFirstUpstreamServer(match.matched, *live.config, upstreams_);

  DNSProxyTestResponse reply;
  reply.Domain = normalized;
  reply.Matched = match.matched;
  reply.MatchedRule = match.rule;
  reply.MatchSource = match.source;
  reply.Upstream = firstUpstream;
  reply.ConfigRevision = live.revision;

  DNSProxyEvent event = dnsProxyEventFor("test", normalized, "A", match, firstUpstream, live.revision);

  auto query = buildDNSAQuery(normalized, randomDNSQueryID());
  if (!query) {
    reply.Error = event.Error = query.error().message();
  } else {
    DNSForwardResult forwarded =
        forwarder_.forwardDNSRequestSync(*query, match.matched, false, routeFor(match.matched, live.config));
    copyDNSExchangeTrace(event, forwarded.trace);
    reply.Upstream = event.Upstream = forwarded.upstream;
    Status outcome = forwarded.answer ? dnsResponseError(*forwarded.answer) : Status(fail(forwarded.answer.error()));
    if (!outcome) {
      reply.Error = event.Error = outcome.error().message();
    } else {
      reply.OK = true;
      reply.AnswerIPs = event.AnswerIPs = dnsAnswerARecordsWithTTL(*forwarded.answer).addresses;
    }
  }
  events_.appendDNSProxyEvent(std::move(event));
  return reply;
}

}  // namespace vk
