// What every road of one name fills alike, whether a client asked (the query handler), the
// user tested a domain, or the cache re-checks one.
#pragma once

#include <cstdint>
#include <string>

#include "dnsproxy/dns_events.h"
#include "dnsproxy/dns_exchange.h"
#include "dnsproxy/dns_match.h"

namespace vk {

// The event of a name as matched under a configuration revision; the road fills the rest.
DNSProxyEvent dnsProxyEventFor(std::string source, std::string domain, std::string queryType,
                               const DNSProxyMatch& match, std::string upstream, std::uint64_t configRev);

// The forwarding's trace into the event.
void copyDNSExchangeTrace(DNSProxyEvent& event, const dnsExchangeTrace& trace);

// The identifier of a query the system makes itself. Its answer changes host routes, so it must
// not be guessable from the event counter: random.
std::uint16_t randomDNSQueryID();

}  // namespace vk
