// Which interfaces the system points at its proxy, which one is primary (its original servers
// are the upstream servers of unmatched names), whether the system DNS points only at the
// proxy, and the short texts describing DNS records. Pure functions of their arguments.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "systemdns/dns_backup_item.h"
#include "systemdns/service_dns_response.h"

namespace vk {

// Parses as an address and is not loopback, unspecified, multicast or a Windows placeholder;
// link-local servers with their zone count.
bool isOutsideDNSServer(const std::string& server);
// The outside servers, in order, trimmed and de-duplicated.
std::vector<std::string> externalDNSServers(const std::vector<std::string>& servers);

// Sorted ascending; may be empty.
std::vector<std::int64_t> dnsTargetInterfaceIndexes(const std::vector<DNSBackupItem>& items);
// Sorted ascending, all above 0; may be empty.
std::vector<std::int64_t> dnsManagedInterfaceIndexes(const std::vector<DNSBackupItem>& items);

struct PrimarySystemDNS {
  std::vector<std::string> servers;
  std::string alias;
  std::int64_t interfaceIndex = 0;  // 0: no interface qualifies
};
PrimarySystemDNS primarySystemDNS(const std::vector<DNSBackupItem>& items);

bool dnsItemsHaveLocalhost(const std::vector<DNSBackupItem>& items);
// The proxy address some record lists, "127.0.0.1" before "::1"; "" when none does.
std::string dnsItemsLocalAddress(const std::vector<DNSBackupItem>& items);
// Every managed interface lists only the address (placeholders aside), and at least once.
bool dnsItemsOnlyAddress(const std::vector<DNSBackupItem>& items, const std::string& address);
bool dnsIsLocalhost(const std::vector<DNSBackupItem>& items);

// "DNS: a, b" over the managed records, or "DNS: н/д".
std::string dnsSummary(const std::vector<DNSBackupItem>& items);
// The suffix the status reply's summary gets.
std::string dnsStatusDescription(bool systemDNSLocalhost, const std::vector<DNSBackupItem>& interfaces,
                                 bool restorePending);
// The reply's summary followed by that suffix.
std::string dnsStatusDescription(const ServiceDNSResponse& dns);
// An "automatic" record with no server the network gave: the registry alone cannot tell DHCP
// from a static setting without servers, only netsh.exe can.
bool dnsModeAmbiguous(const DNSBackupItem& item);
// modeSettled: netsh.exe confirmed the record's mode, so an ambiguous record is DHCP.
std::string dnsInterfaceDescription(const DNSBackupItem& item, bool modeSettled = false);

}  // namespace vk
