#include "dnsproxy/dns_own_query.h"

#include <random>

namespace vk {

DNSProxyEvent dnsProxyEventFor(std::string source, std::string domain, std::string queryType,
                               const DNSProxyMatch& match, std::string upstream, std::uint64_t configRev) {
  DNSProxyEvent event;
  event.Source = std::move(source);
  event.Domain = std::move(domain);
  event.QueryType = std::move(queryType);
  event.Matched = match.matched;
  event.MatchedRule = match.rule;
  event.MatchSource = match.source;
  event.Upstream = std::move(upstream);
  event.ConfigRev = configRev;
  return event;
}

void copyDNSExchangeTrace(DNSProxyEvent& event, const dnsExchangeTrace& trace) {
  event.Transport = trace.transport;
  event.Attempts = trace.attempts;
  event.DurationMS = trace.durationMS;
  event.RetryReason = trace.retryReason;
}

std::uint16_t randomDNSQueryID() {
  thread_local std::mt19937 rng{std::random_device{}()};
  return static_cast<std::uint16_t>(rng() & 0xffff);
}

}  // namespace vk
