// Which interface the proxy's unmatched names follow after a network change, and whether the
// Wi-Fi and the Ethernet adapter of this PC are attached to one network (logged and shown in
// the proxy status).
#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "systemdns/dns_backup_item.h"
#include "systemdns/dns_upstreams.h"

namespace vk {

// w: the Wi-Fi adapter's identity. Empty when the two are not on one network.
std::string wifiEthernetLAN(const dnsLinkIdentity& w, const dnsLinkIdentity& other);
// "Ethernet + Wi-Fi: reason", sorted and joined by ", "; empty when none.
std::string connectedWiFiEthernetLANs(const std::vector<DNSBackupItem>& records);

struct ActiveLinkDNS {
  std::vector<std::string> upstreams;
  std::string alias;
};
// The primary active interface's servers, an interface already on the proxy giving its
// backed-up original servers instead.
ActiveLinkDNS activeLinkDNS(const std::vector<DNSBackupItem>& current, const std::vector<DNSBackupItem>& backup);

// Some managed interface would not accept "::1": its IPv6 DNS is unavailable or the family off.
bool linkNeedsDNSIPv6(const std::vector<DNSBackupItem>& current);

struct DNSLinkSelectionChange {
  bool changed = false;  // the alias or the upstream list differs from the remembered one
  std::chrono::nanoseconds noUpstreamFor{0};
};
// Stores the selection and the parallel-LAN text of the records and logs what changed.
DNSLinkSelectionChange rememberDNSLinkSelection(SystemDNSUpstreams& upstreams,
                                                const std::vector<DNSBackupItem>& current,
                                                const std::vector<std::string>& servers, const std::string& alias,
                                                std::chrono::system_clock::time_point now);

}  // namespace vk
