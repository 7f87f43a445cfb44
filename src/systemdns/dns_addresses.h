// Server address texts as the Windows DNS settings carry them: zones ("fe80::1%12"), IPv4-mapped
// forms, the site-local placeholders Windows lists for an interface without IPv6 servers.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ip_address.h"
#include "base/result.h"

namespace vk {

inline constexpr int kFamilyIPv4 = 2;
inline constexpr int kFamilyIPv6 = 23;

// An address read from a text; an IPv4-mapped IPv6 address counts as IPv4.
struct DNSAddress {
  bool v4 = false;
  IPv6Bytes bytes{};  // IPv4: ::ffff:a.b.c.d

  IPv4Bytes ipv4() const { return {bytes[12], bytes[13], bytes[14], bytes[15]}; }
  bool isLoopback() const;     // 127.0.0.0/8, ::1
  bool isUnspecified() const;  // 0.0.0.0, ::
  bool isMulticast() const;    // 224.0.0.0/4, ff00::/8
  bool isLinkLocal() const;    // fe80::/10 (IPv6 only)
};

// The text trimmed, everything from its last "%" dropped, then an IPv4 dotted quad or an IPv6
// address.
std::optional<DNSAddress> dnsAddressIP(std::string_view text);
// 2 for an IPv4 (or IPv4-mapped) address, 23 for any other address, 0 for no address.
int dnsAddressFamily(std::string_view text);

// Splits on blanks, ",", ";", tab, CR and LF and requires every piece to be of the family; the
// pieces come back unchanged, in order.
Result<std::vector<std::string>> parseConfiguredDNSServers(std::string_view value, int family);

// fec0:0:0:ffff::1 to ::3, trimmed and in any case.
bool isWindowsIPv6DNSPlaceholder(std::string_view text);

// Each entry trimmed; empty entries and exact duplicates dropped, the first kept in order.
std::vector<std::string> uniqueStrings(const std::vector<std::string>& items);

// The text before the first "%".
std::string_view dnsAddressWithoutZone(std::string_view text);

// RFC 5952 text (lower-case, the longest run of two or more zero groups as "::"); an
// IPv4-mapped address as its dotted IPv4 text.
std::string formatIPv6(const IPv6Bytes& bytes);

}  // namespace vk
