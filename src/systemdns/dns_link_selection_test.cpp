/*
 * Tests the comparison of two network identities, the pairing of adapter records, the IPv6 check
 * and the stored link selection. The first three work on records built by small helpers. The
 * selection tests make successive calls on one SystemDNSUpstreams, so each call is judged against
 * the one before it and their order matters. They pass explicit times instead of waiting, and read
 * the service log to see what was reported.
 */
#include "systemdns/dns_link_selection.h"

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

using namespace std::chrono_literals;

constexpr const char* kHomeGUID = "{1C5F8A9E-0000-4000-8000-00000000AB01}";

dnsLinkIdentity link(std::uint32_t media, std::string guid, IPv4Bytes subnet, int length, IPv4Bytes gateway,
                     std::optional<IPv4Bytes> dhcp) {
  return {.media = media,
          .networkGUID = std::move(guid),
          .ipv4Gateway = gateway,
          .ipv4SubnetAddress = subnet,
          .ipv4SubnetLength = length,
          .dhcpServer = dhcp};
}

TEST(WiFiEthernetLAN, Reasons) {
  // In the first two cases the other side's subnet differs from this one, so only the GUID can
  // give the answer.
  const dnsLinkIdentity wifi = link(71, kHomeGUID, {10, 0, 0, 0}, 24, {10, 0, 0, 1}, IPv4Bytes{10, 0, 0, 1});
  const std::string byGUID = "общая сеть по идентификатору Windows";
  const std::string bySubnet = "вероятно общая сеть по подсети, шлюзу и DHCP";
  struct Case {
    const char* name;
    dnsLinkIdentity w, o;
    std::string want;
  } cases[] = {
      {"same network GUID", wifi, link(6, kHomeGUID, {192, 168, 1, 0}, 24, {192, 168, 1, 1}, std::nullopt), byGUID},
      {"GUID in another case and without braces", wifi,
       link(6, "1c5f8a9e-0000-4000-8000-00000000ab01", {0, 0, 0, 0}, 0, {0, 0, 0, 0}, std::nullopt), byGUID},
      {"same subnet, gateway and DHCP", link(71, "", {10, 0, 0, 0}, 24, {10, 0, 0, 1}, IPv4Bytes{10, 0, 0, 1}),
       link(6, "{00000000-0000-0000-0000-000000000000}", {10, 0, 0, 0}, 24, {10, 0, 0, 1}, IPv4Bytes{10, 0, 0, 1}),
       bySubnet},
      {"all-zero GUIDs do not match", link(71, "{00000000-0000-0000-0000-000000000000}", {}, 0, {}, std::nullopt),
       link(6, "{00000000-0000-0000-0000-000000000000}", {}, 0, {}, std::nullopt), ""},
      {"another prefix length", link(71, "", {10, 0, 0, 0}, 24, {10, 0, 0, 1}, IPv4Bytes{10, 0, 0, 1}),
       link(6, "", {10, 0, 0, 0}, 16, {10, 0, 0, 1}, IPv4Bytes{10, 0, 0, 1}), ""},
      {"another DHCP server", link(71, "", {10, 0, 0, 0}, 24, {10, 0, 0, 1}, IPv4Bytes{10, 0, 0, 1}),
       link(6, "", {10, 0, 0, 0}, 24, {10, 0, 0, 1}, IPv4Bytes{10, 0, 0, 2}), ""},
      {"DHCP server 0.0.0.0", link(71, "", {10, 0, 0, 0}, 24, {10, 0, 0, 1}, IPv4Bytes{0, 0, 0, 0}),
       link(6, "", {10, 0, 0, 0}, 24, {10, 0, 0, 1}, IPv4Bytes{0, 0, 0, 0}), ""},
      {"no DHCP server", link(71, "", {10, 0, 0, 0}, 24, {10, 0, 0, 1}, std::nullopt),
       link(6, "", {10, 0, 0, 0}, 24, {10, 0, 0, 1}, std::nullopt), ""},
      {"the other is Wi-Fi too", wifi, link(71, kHomeGUID, {10, 0, 0, 0}, 24, {10, 0, 0, 1}, IPv4Bytes{10, 0, 0, 1}),
       ""},
      {"the first is not Wi-Fi", link(6, kHomeGUID, {}, 0, {}, std::nullopt), wifi, ""},
      {"empty identities", {}, {}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(wifiEthernetLAN(c.w, c.o), c.want) << c.name;
}

// Sets just the fields the pairing reads; the rest keep their defaults.
DNSBackupItem record(std::string alias, std::int64_t family, dnsLinkIdentity id, std::string status = "Up") {
  DNSBackupItem item;
  item.InterfaceAlias = std::move(alias);
  item.AddressFamily = family;
  item.AdapterStatus = std::move(status);
  item.link = std::move(id);
  return item;
}

TEST(ConnectedWiFiEthernetLANs, PairsUpIPv4RecordsOfUpAdapters) {
  const dnsLinkIdentity wifi = link(71, kHomeGUID, {}, 0, {}, std::nullopt);
  const dnsLinkIdentity eth = link(6, kHomeGUID, {}, 0, {}, std::nullopt);
  // Ethernet 3 is down and the family 23 record repeats Ethernet, so neither adds a pair; "up"
  // passes because the status is compared without case. Wi-Fi comes first in the input, but a pair
  // names the other adapter first, and '+' sorts before '2', so Ethernet precedes Ethernet 2.
  EXPECT_EQ(connectedWiFiEthernetLANs({record("Wi-Fi", 2, wifi), record("Ethernet", 2, eth),
                                       record("Ethernet 2", 2, eth, "up"), record("Ethernet 3", 2, eth, "Down"),
                                       record("Ethernet", 23, eth)}),
            "Ethernet + Wi-Fi: общая сеть по идентификатору Windows, "
            "Ethernet 2 + Wi-Fi: общая сеть по идентификатору Windows");
  EXPECT_EQ(connectedWiFiEthernetLANs({record("Wi-Fi", 2, wifi, "Down"), record("Ethernet", 2, eth)}), "");
  EXPECT_EQ(connectedWiFiEthernetLANs({}), "");
}

DNSBackupItem managed(std::int64_t index, std::int64_t family, std::string mode, std::optional<bool> enabled = {}) {
  DNSBackupItem item;
  item.InterfaceIndex = index;
  item.InterfaceAlias = "Ethernet";
  item.AddressFamily = family;
  item.AdapterStatus = "Up";
  item.HasDefaultRoute = true;
  // Derived from the index, so the IPv4 and IPv6 records of interface 6 share one GUID, ending in
  // 16. The sum must have two digits to fill the last group, which holds for indexes 0 to 89.
  item.InterfaceGUID = "{6B29FC40-CA47-1067-B31D-00DD010662" + std::to_string(10 + index) + "}";
  item.DNSMode = std::move(mode);
  item.ServerAddresses = std::vector<std::string>{};
  item.FamilyEnabled = enabled;
  return item;
}

TEST(LinkNeedsDNSIPv6, AManagedInterfaceWithoutUsableIPv6) {
  struct Case {
    const char* name;
    std::vector<DNSBackupItem> records;
    bool want;
  } cases[] = {
      {"IPv6 DNS available", {managed(6, 2, "automatic"), managed(6, 23, "automatic")}, false},
      {"IPv6 DNS unavailable", {managed(6, 2, "automatic"), managed(6, 23, "unavailable")}, true},
      {"IPv6 family off", {managed(6, 2, "automatic"), managed(6, 23, "automatic", false)}, true},
      {"family state unknown", {managed(6, 2, "automatic"), managed(6, 23, "automatic", std::nullopt)}, false},
      {"an IPv4 record unavailable", {managed(6, 2, "unavailable")}, false},
      {"no records", {}, false},
  };
  // Only an IPv6 record can ask for the enabling: an unavailable IPv4 one gives false. A family
  // known to be off is enough even when the DNS mode is automatic.
  for (const Case& c : cases) EXPECT_EQ(linkNeedsDNSIPv6(c.records), c.want) << c.name;
}

class LinkSelectionTest : public ::testing::Test {
 protected:
  std::string serviceLog() const {
    // The log file may not exist yet; that reads as an empty log.
    return testing::fileExists(serviceLogPath()) ? testing::readFile(serviceLogPath()) : std::string();
  }
  testing::TempDir temp_;
  // Declared after temp_, whose path it uses, and so destroyed before it.
  testing::ScopedEnv programData_{"ProgramData", temp_.file("ProgramData")};
  SystemDNSUpstreams upstreams_;
  std::chrono::system_clock::time_point t0_ = std::chrono::system_clock::time_point{} + 1000h;
};

TEST_F(LinkSelectionTest, ChangesAreLoggedAndTheTimeWithoutServersRuns) {
  const std::vector<std::string> servers{"192.0.2.1", "192.0.2.2"};
  // Nothing is remembered yet, so the first selection counts as a change.
  DNSLinkSelectionChange c = rememberDNSLinkSelection(upstreams_, {}, servers, "Wi-Fi", t0_);
  EXPECT_TRUE(c.changed);
  EXPECT_EQ(c.noUpstreamFor, 0ns);
  EXPECT_EQ(upstreams_.currentSystemDNSUpstreams(), std::make_pair(servers, std::string("Wi-Fi")));
  EXPECT_NE(
      serviceLog().find("DNS обычных запросов после изменения сети: интерфейс=Wi-Fi серверы=[192.0.2.1 192.0.2.2]"),
      std::string::npos);

  EXPECT_FALSE(rememberDNSLinkSelection(upstreams_, {}, servers, "Wi-Fi", t0_ + 1s).changed);
  // The list is compared in order: the same two servers swapped are a change.
  EXPECT_TRUE(rememberDNSLinkSelection(upstreams_, {}, {"192.0.2.2", "192.0.2.1"}, "Wi-Fi", t0_ + 2s).changed);
  EXPECT_TRUE(rememberDNSLinkSelection(upstreams_, {}, {"192.0.2.2", "192.0.2.1"}, "Ethernet", t0_ + 3s).changed);

  // No servers: measured from the first reconciliation without any, cleared by one with.
  c = rememberDNSLinkSelection(upstreams_, {}, {}, "", t0_ + 10s);
  EXPECT_TRUE(c.changed);
  EXPECT_EQ(c.noUpstreamFor, 0ns);
  // 24 s - 10 s = 14 s: the time runs from the first call without servers, and a repeated one does
  // not restart it.
  EXPECT_EQ(rememberDNSLinkSelection(upstreams_, {}, {}, "", t0_ + 24s).noUpstreamFor, 14s);
  EXPECT_EQ(rememberDNSLinkSelection(upstreams_, {}, {}, "", t0_ + 26s).noUpstreamFor, 16s);
  EXPECT_EQ(rememberDNSLinkSelection(upstreams_, {}, servers, "Wi-Fi", t0_ + 27s).noUpstreamFor, 0ns);
  // The servers at 27 s ended the earlier run, so a new one starts here with 0 and not 20 s.
  EXPECT_EQ(rememberDNSLinkSelection(upstreams_, {}, {}, "", t0_ + 30s).noUpstreamFor, 0ns);
}

TEST_F(LinkSelectionTest, TheParallelLANTextIsLoggedAtEachChange) {
  const dnsLinkIdentity wifi = link(71, "", {10, 0, 0, 0}, 24, {10, 0, 0, 1}, IPv4Bytes{10, 0, 0, 1});
  const dnsLinkIdentity eth = link(6, "", {10, 0, 0, 0}, 24, {10, 0, 0, 1}, IPv4Bytes{10, 0, 0, 1});
  // Neither identity has a GUID, so the match comes from the subnet, gateway and DHCP rule.
  const std::vector<DNSBackupItem> both{record("Wi-Fi", 2, wifi), record("Ethernet", 2, eth)};
  (void)rememberDNSLinkSelection(upstreams_, both, {"192.0.2.1"}, "Ethernet", t0_);
  EXPECT_EQ(upstreams_.currentParallelLANs(), "Ethernet + Wi-Fi: вероятно общая сеть по подсети, шлюзу и DHCP");
  const std::string line =
      "Одновременное подключение Ethernet и Wi-Fi: Ethernet + Wi-Fi: вероятно общая сеть по подсети, шлюзу и DHCP";
  EXPECT_NE(serviceLog().find(line), std::string::npos);
  (void)rememberDNSLinkSelection(upstreams_, both, {"192.0.2.1"}, "Ethernet", t0_);
  // The first and the last occurrence coincide: the second call with the same records logged no
  // further line.
  EXPECT_EQ(serviceLog().find(line), serviceLog().rfind(line));

  (void)rememberDNSLinkSelection(upstreams_, {record("Ethernet", 2, eth)}, {"192.0.2.1"}, "Ethernet", t0_);
  // Without the Wi-Fi record no pair is left, so the stored text is cleared, and that change is
  // logged too.
  EXPECT_EQ(upstreams_.currentParallelLANs(), "");
  EXPECT_NE(serviceLog().find("Ethernet и Wi-Fi больше не определяются как подключённые к общей сети"),
            std::string::npos);
}

}  // namespace
}  // namespace vk
