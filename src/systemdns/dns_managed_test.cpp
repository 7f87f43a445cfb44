/*
 * Checks interface selection, the only-this-address test and the Russian texts on records built in
 * memory. Most tests run a table of cases through the functions, with the case name or the
 * produced text shown on failure. The expected lists are compared whole, so their order is part of
 * what is tested.
 */
#include "systemdns/dns_managed.h"

#include <gtest/gtest.h>

#include "systemdns/dns_backup_test_records.h"

namespace vk {
namespace {

using Items = std::vector<DNSBackupItem>;
using Indexes = std::vector<std::int64_t>;
using Strings = std::vector<std::string>;

// The defaults describe an up interface with a default route at cost 25, so a case spells out only
// what differs. Family 2 is IPv4 and 23 is IPv6, the Windows values.
DNSBackupItem rec(int index, int family, Strings servers, std::string status = "Up", bool route = true,
                  std::uint64_t cost = 25) {
  DNSBackupItem item = backupRecord(index, family, "automatic", std::move(servers));
  item.SnapshotVersion = 0;
  item.AdapterStatus = std::move(status);
  item.HasDefaultRoute = route;
  item.RouteCost = cost;
  return item;
}

const Strings placeholders = {"fec0:0:0:ffff::1", "fec0:0:0:ffff::2", "fec0:0:0:ffff::3"};

TEST(DNSManaged, TargetManagedAndPrimaryInterfaces) {
  struct Case {
    const char* name;
    Items items;
    Indexes target, managed;
    std::int64_t primary;
    Strings upstream;
  };
  // In the first case 7 is up with a server but has no route: the routed 9 is the only target, and
  // 7 joins just the managed set. In the third, the blank status allows the server-only fallback,
  // where "fe80::1%7" does not count because of its zone; nothing is up, so the primary index
  // stays 0.
  const Case cases[] = {
      {"Wi-Fi with the default route, Ethernet with a server only",
       {rec(7, 2, {"192.0.2.7"}, "Up", false), rec(9, 2, {"192.0.2.9"})},
       {9},
       {7, 9},
       9,
       {"192.0.2.9"}},
      {"an interface left on 127.0.0.1 stays managed; a down one with servers is not",
       {rec(6, 2, {"127.0.0.1"}, "Up", false), rec(8, 2, {"192.0.2.8"}, "Down", false), rec(9, 2, {"192.0.2.9"})},
       {9},
       {6, 9},
       9,
       {"192.0.2.9"}},
      {"no status or route anywhere: interfaces with a plain server",
       {rec(6, 2, {"192.0.2.6"}, "", false), rec(7, 23, {"fe80::1%7"}, "", false)},
       {6},
       {6},
       0,
       {}},
      {"status known but no interface qualifies", {rec(6, 2, {}, "Up", false)}, {}, {}, 0, {}},
      {"equal cost: the lower index; IPv4 before IPv6, a shared server once",
       {rec(8, 2, {"192.0.2.8"}), rec(7, 2, {"192.0.2.7", "2001:db8::7"}), rec(7, 23, {"2001:db8::7", "fe80::1%7"})},
       {7, 8},
       {7, 8},
       7,
       {"192.0.2.7", "2001:db8::7", "fe80::1%7"}},
      {"IPv6 placeholders give no upstream",
       {rec(6, 2, {"192.0.2.6"}), rec(6, 23, placeholders)},
       {6},
       {6},
       6,
       {"192.0.2.6"}},
      {"the lowest cost wins",
       {rec(6, 2, {"192.0.2.6"}, "Up", true, 50), rec(9, 2, {"192.0.2.9"}, "Up", true, 10)},
       {6, 9},
       {6, 9},
       9,
       {"192.0.2.9"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dnsTargetInterfaceIndexes(c.items), c.target);
    EXPECT_EQ(dnsManagedInterfaceIndexes(c.items), c.managed);
    const PrimarySystemDNS p = primarySystemDNS(c.items);
    EXPECT_EQ(p.interfaceIndex, c.primary);
    // In the equal-cost case 2001:db8::7 is listed by both records of interface 7 and must appear
    // once, at its first position.
    EXPECT_EQ(p.servers, c.upstream);
  }
}

TEST(DNSManaged, OnlyTheProxyAddress) {
  struct Case {
    const char* name;
    Items items;
    bool only;
  };
  // In the third case interface 7 is managed through its default route but has no server that
  // counts, so only 6 of the two is marked and the result is false.
  const Case cases[] = {
      {"IPv4 on the proxy, IPv6 only placeholders", {rec(6, 2, {"127.0.0.1"}), rec(6, 23, placeholders)}, true},
      {"an outside IPv6 server left", {rec(6, 2, {"127.0.0.1"}), rec(6, 23, {"2001:db8::1"})}, false},
      {"a managed interface with placeholders only",
       {rec(6, 2, {"127.0.0.1"}), rec(7, 2, {}, "Up", true), rec(7, 23, placeholders, "Up", true)},
       false},
      {"a disabled family is not looked at",
       {rec(6, 2, {"127.0.0.1"}),
        [] {
          // The same outside server makes the second case false; here only the disabled family
          // keeps it from counting.
          auto r = rec(6, 23, {"2001:db8::1"});
          r.FamilyEnabled = false;
          return r;
        }()},
       true},
      {"nothing at all", {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(dnsItemsOnlyAddress(c.items, "127.0.0.1"), c.only);
    // Both functions must agree, because no case has "::1" as its only server.
    EXPECT_EQ(dnsIsLocalhost(c.items), c.only);
  }
  // A host name has no address family and is rejected before the records are looked at.
  EXPECT_FALSE(dnsItemsOnlyAddress({rec(6, 2, {"127.0.0.1"})}, "localhost"));
  EXPECT_TRUE(dnsItemsHaveLocalhost({rec(6, 2, {"192.0.2.1"}), rec(6, 23, {" ::1 "})}));
  // Still loopback, but the proxy address is matched as exact text.
  EXPECT_FALSE(dnsItemsHaveLocalhost({rec(6, 2, {"127.0.0.2"})}));
}

TEST(DNSManaged, Texts) {
  EXPECT_EQ(dnsSummary({}), "DNS: н/д");
  // Interface 6 is managed through its default route, yet no server is left once placeholders are
  // skipped.
  EXPECT_EQ(dnsSummary({rec(6, 2, {}), rec(6, 23, placeholders)}), "DNS: н/д");
  EXPECT_EQ(dnsSummary({rec(6, 2, {"192.0.2.9", "127.0.0.1"}), rec(6, 23, {"2001:db8::1", "192.0.2.9"}),
                        rec(8, 2, {"192.0.2.8"}, "Down", false)}),
            "DNS: 127.0.0.1, 192.0.2.9, 2001:db8::1");
  // A restore is pending in the first three calls, but the text about it shows only when neither
  // proxy condition applies.
  EXPECT_EQ(dnsStatusDescription(true, {}, true), " · только локальный прокси");
  EXPECT_EQ(dnsStatusDescription(false, {rec(6, 2, {"127.0.0.1"})}, true), " · внимание: возможен обход прокси");
  EXPECT_EQ(dnsStatusDescription(false, {}, true), " · восстановление исходных настроек не завершено");
  EXPECT_EQ(dnsStatusDescription(false, {}, false), " · системные серверы");
  ServiceDNSResponse reply;
  reply.Summary = "DNS: 192.0.2.9";
  reply.RestorePending = true;
  reply.Interfaces = {rec(6, 2, {"::1"})};
  EXPECT_EQ(dnsStatusDescription(reply), "DNS: 192.0.2.9 · внимание: возможен обход прокси");
  DNSBackupItem item = rec(12, 23, {"fe80::1%12", "2001:db8::1"});
  EXPECT_EQ(dnsInterfaceDescription(item),
            "DNS Ethernet 12, IPv6 (#12): автоматически (DHCP/сеть); адреса: fe80::1%12, 2001:db8::1");
  item.DNSMode = "static";
  item.ServerAddresses = Strings{};
  EXPECT_EQ(dnsInterfaceDescription(item), "DNS Ethernet 12, IPv6 (#12): вручную; адреса: не задан");
  item.DNSMode = "";
  EXPECT_NE(dnsInterfaceDescription(item).find("не определён"), std::string::npos);
  // Two of the eleven entries remain: the padded address is trimmed and absorbs its duplicate, and
  // the link-local server keeps its zone.
  EXPECT_EQ(externalDNSServers({" 192.0.2.1 ", "192.0.2.1", "0.0.0.0", "::", "224.0.0.1", "ff02::1",
                                "fec0:0:0:ffff::1%1", "fe80::1%3", "::1", "127.1.2.3", "bogus"}),
            (Strings{"192.0.2.1", "fe80::1%3"}));
}

// A blank registry entry cannot tell DHCP from a static setting with no server: the mode text
// claims the network only when the network did give a server.
TEST(DNSManaged, AutomaticModeTextClaimsTheNetworkOnlyWithAServer) {
  // A server of blanks counts as none, while one real server beside a placeholder is enough to
  // name the network.
  const struct {
    int family;
    Strings servers;
    const char* mode;
  } cases[] = {
      {23, placeholders, "автоматически или вручную без серверов"},
      {23, {}, "автоматически или вручную без серверов"},
      {2, {" "}, "автоматически или вручную без серверов"},
      {23, {"fec0:0:0:ffff::1%12", "2001:db8::1"}, "автоматически (DHCP/сеть)"},
      {2, {"192.0.2.1"}, "автоматически (DHCP/сеть)"},
  };
  for (const auto& c : cases) {
    const std::string text = dnsInterfaceDescription(rec(12, c.family, c.servers));
    // The surrounding ": " and "; " force a match of the whole mode text, as both variants begin
    // with the same word.
    EXPECT_NE(text.find(std::string(": ") + c.mode + "; "), std::string::npos) << text;
  }
}

}  // namespace
}  // namespace vk
