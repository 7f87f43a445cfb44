/*
 * Checks which servers a query goes to: the configured match server for matched names, the
 * remembered list for the others. The first test takes one store through an empty start, a switch,
 * a network change and a loss of all servers, so its steps depend on their order. The second
 * covers the forms of the match server setting.
 */
#include "systemdns/dns_upstreams.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

TEST(DNSUpstreams, MatchedGoesToTheMatchServerOthersToTheRememberedList) {
  SystemDNSUpstreams upstreams;
  VeskConfig config = defaultConfig();
  // The blanks around the address must not reach the upstream list.
  config.MatchDNS = " 127.0.0.8 ";
  EXPECT_TRUE(dnsProxyUpstreamServers(false, config, upstreams).empty());  // before any switch
  EXPECT_EQ(dnsProxyUpstreamServers(true, config, upstreams), std::vector<std::string>{"127.0.0.8"});

  upstreams.rememberSystemDNSUpstreams({"127.0.0.53", "::1"}, "Ethernet");
  EXPECT_EQ(dnsProxyUpstreamServers(false, config, upstreams), (std::vector<std::string>{"127.0.0.53", "::1"}));
  EXPECT_EQ(upstreams.currentSystemDNSUpstreams().second, "Ethernet");
  EXPECT_EQ(dnsProxyFirstUpstreamServer(false, config, upstreams), "127.0.0.53");
  // The shared form: the same lists, and for unmatched names one copy until the next change.
  const auto shared = dnsProxySharedUpstreamServers(false, config, upstreams);
  EXPECT_EQ(*shared, (std::vector<std::string>{"127.0.0.53", "::1"}));
  // Compares pointers, not contents: without a change in between, the same thread gets the same
  // object again.
  EXPECT_EQ(dnsProxySharedUpstreamServers(false, config, upstreams), shared);
  EXPECT_EQ(*dnsProxySharedUpstreamServers(true, config, upstreams), std::vector<std::string>{"127.0.0.8"});

  // A network change stores its selection: the next query goes to it.
  upstreams.storeDNSLinkSelection({"127.0.0.54"}, "Wi-Fi", "", {});
  EXPECT_EQ(dnsProxyUpstreamServers(false, config, upstreams), std::vector<std::string>{"127.0.0.54"});
  EXPECT_EQ(*shared, (std::vector<std::string>{"127.0.0.53", "::1"})) << "a holder keeps the list it had";
  EXPECT_EQ(dnsProxyFirstUpstreamServer(false, config, upstreams), "127.0.0.54");
  upstreams.storeDNSLinkSelection({}, "Wi-Fi", "", {});
  EXPECT_TRUE(dnsProxyUpstreamServers(false, config, upstreams).empty());
  EXPECT_EQ(dnsProxyFirstUpstreamServer(false, config, upstreams), "");
}

TEST(DNSUpstreams, MatchUpstreamIPForms) {
  // An IPv4-mapped IPv6 address yields its IPv4 part; a host name, an empty text and an
  // option-like text fall back.
  const std::pair<const char*, const char*> cases[] = {
      {"1.1.1.1", "1.1.1.1"},     {" 1.1.1.1 ", "1.1.1.1"}, {"::ffff:1.1.1.1", "1.1.1.1"},
      {"dns.example", "8.8.8.8"}, {"", "8.8.8.8"},          {"-t", "8.8.8.8"},
  };
  for (auto [in, want] : cases) {
    VeskConfig c;
    c.MatchDNS = in;
    EXPECT_EQ(dnsProxyMatchUpstreamIP(c), want) << in;
  }
}

}  // namespace
}  // namespace vk
