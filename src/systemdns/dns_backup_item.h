// The DNS settings of one interface for one address family: the unit of every DNS reading, of
// the backup file, of the API's interface lists and of every DNS decision.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/ip_address.h"

namespace vk {

// The network an adapter is attached to, for telling a Wi-Fi and an Ethernet adapter on one
// LAN apart from two networks. Never written to a file or a reply.
struct dnsLinkIdentity {
  std::uint32_t media = 0;  // 6 Ethernet, 71 Wi-Fi; 0 in the empty identity
  std::string networkGUID;  // empty in the empty identity
  std::optional<IPv4Bytes> ipv4Gateway;
  std::optional<IPv4Bytes> ipv4SubnetAddress;
  int ipv4SubnetLength = 0;
  std::optional<IPv4Bytes> dhcpServer;

  bool operator==(const dnsLinkIdentity&) const = default;
};

struct DNSBackupItem {
  std::int64_t InterfaceIndex = 0;
  std::string InterfaceAlias;
  std::int64_t AddressFamily = 0;  // 2 IPv4, 23 IPv6
  // Absent (written as null) differs from empty ([]): fresh native reads always give a list.
  std::optional<std::vector<std::string>> ServerAddresses;
  std::string AdapterStatus;
  bool HasDefaultRoute = false;
  std::string InterfaceGUID;
  std::uint64_t RouteCost = 0;
  std::string DNSMode;  // "automatic", "static", "unavailable"; empty when unreadable
  std::vector<std::string> StaticServers;
  std::string ConfigError;
  std::int64_t SnapshotVersion = 0;
  bool RestoreRequired = false;
  bool PrimaryDNS = false;
  std::optional<bool> FamilyEnabled;  // absent: unknown, counts as enabled
  dnsLinkIdentity link;

  bool operator==(const DNSBackupItem&) const = default;
  // The effective servers, empty when absent.
  const std::vector<std::string>& servers() const;
  bool familyEnabled() const { return FamilyEnabled.value_or(true); }
};

inline constexpr std::int64_t kDNSSnapshotVersion = 2;

}  // namespace vk
