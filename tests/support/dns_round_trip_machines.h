// The simulated machines every switch-and-restore round trip runs over, and what a restore must
// give back of each record. Documentation addresses stand for outside servers; nothing sends a
// packet to them.
#pragma once

#include <string>
#include <vector>

#include "support/dns_machine_fixture.h"
#include "systemdns/dns_backup_item.h"

namespace vk {

struct DNSRoundTripMachine {
  const char* name;
  SimJSON network;
  const char* local;  // the proxy address switched to
};

inline std::vector<DNSRoundTripMachine> dnsRoundTripMachines() {
  return {
      {"DHCP", simNetwork({{.dns4 = dhcpDNS({"192.0.2.53"})}}), "127.0.0.1"},
      {"static A, B, C", simNetwork({{.dns4 = staticDNS("192.0.2.3,192.0.2.1,192.0.2.2")}}), "127.0.0.1"},
      {"static none on IPv6", simNetwork({{.dns4 = dhcpDNS({"192.0.2.53"}), .dns6 = staticDNS("")}}), "127.0.0.1"},
      {"static none on a second adapter",
       simNetwork({{.index = 7, .dns4 = dhcpDNS({"192.0.2.7"})},
                   {.index = 8, .alias = "Ethernet 2", .dns4 = staticDNS(""), .metric = 50}}),
       "127.0.0.1"},
      {"IPv6 placeholders only", simNetwork({{.dns4 = staticDNS("192.0.2.1"), .dns6 = dhcpDNS({})}}), "127.0.0.1"},
      {"IPv6 unavailable", simNetwork({{.dns4 = dhcpDNS({"192.0.2.53"}), .dns6 = nullptr}}), "127.0.0.1"},
      {"IPv6 disabled", simNetwork({{.dns4 = dhcpDNS({"192.0.2.53"}), .ipv6 = false}}), "127.0.0.1"},
      {"a link-local zone from DHCP",
       simNetwork({{.index = 12, .dns4 = dhcpDNS({"192.0.2.53"}), .dns6 = dhcpDNS({"fe80::1"})}}), "127.0.0.1"},
      {"a static link-local zone",
       simNetwork({{.index = 12, .dns4 = dhcpDNS({"192.0.2.53"}), .dns6 = staticDNS("fe80::1%12,2001:db8::53")}}),
       "::1"},
      {"two adapters of equal cost",
       simNetwork(
           {{.index = 7, .dns4 = dhcpDNS({"192.0.2.7"})},
            {.index = 8, .alias = "Ethernet 2", .dns4 = staticDNS("192.0.2.8"), .dns6 = staticDNS("2001:db8::8")}}),
       "127.0.0.1"},
      {"dual stack switched to ::1",
       simNetwork({{.dns4 = staticDNS("192.0.2.1,192.0.2.2"), .dns6 = staticDNS("2001:db8::1")}}), "::1"},
  };
}

// What a restore must give back: mode, static servers in order, effective servers.
struct DNSRecordSeen {
  std::string mode;
  std::vector<std::string> statics, servers;
  bool operator==(const DNSRecordSeen&) const = default;
};

inline std::vector<DNSRecordSeen> dnsRecordsSeen(const std::vector<DNSBackupItem>& items) {
  std::vector<DNSRecordSeen> out;
  for (const auto& i : items) out.push_back({i.DNSMode, i.StaticServers, i.servers()});
  return out;
}

}  // namespace vk
