// The one configuration record, its defaults and the canonical form every reader and writer
// applies.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/ip_address.h"
#include "base/result.h"

namespace vk {

inline constexpr const char* kDefaultGateway = "192.168.101.1";
inline constexpr const char* kDefaultMatchDNS = "8.8.8.8";
inline constexpr std::int64_t kDefaultAppRouteTTLMinutes = 60;
inline constexpr std::int64_t kMaxAppRouteTTLMinutes = 1440;

// The one size limit of a configuration document: the files that hold it (written and read)
// and the body of POST /config. The largest record the rules server can produce holds its
// 2 MiB common list twice (as the common layer and in the effective list) plus the personal
// rules; indented, that stays well below.
inline constexpr std::size_t kMaxConfigBytes = std::size_t{16} << 20;

struct VeskConfig {
  std::string Gateway;
  std::string MatchDNS;
  std::string OtherDNS;  // read from older files only; always cleared
  bool DNSProxyEnabled = false;
  bool AppMonitorEnabled = false;
  bool AppAutoRouteEnabled = false;
  bool AllowRiskyVPNDriver = false;
  std::string RiskyVPNDriverConsent;
  std::int64_t AppRouteTTLMinutes = 0;
  std::vector<std::string> DomainSuffixes;
  // Absent and empty are the same on the wire: both are left out.
  std::vector<std::string> CommonDomainSuffixes;
  std::vector<std::string> PersonalDomainSuffixes;
  std::vector<std::string> TrackedApps;

  bool operator==(const VeskConfig&) const = default;
};

// The built-in effective rule list of a fresh installation.
const std::vector<std::string>& defaultDomainSuffixes();
VeskConfig defaultConfig();

// The canonical form; never fails. A match DNS server that is no IPv4 address, or one that
// queries must not go to (isUsableMatchDNSAddress), becomes the default.
VeskConfig normalizeConfigValues(VeskConfig config);

// The one check of the two addresses a user types (the DNS settings form) or a client posts
// (POST /config): an empty field takes its default; otherwise the gateway must be a dotted IPv4
// address and the match DNS server an IPv4 address (dotted, or IPv4-mapped IPv6) that
// isUsableMatchDNSAddress accepts. The error, for the user, names the field and the form of
// value it takes.
Status checkConfigAddresses(const VeskConfig& config);
Status checkMatchDNSText(std::string_view text);

// Whether matched queries may be sent to the address and it may get a route through the
// gateway: not "this network" (0.0.0.0/8), this machine's own loopback (where the proxy itself
// listens), multicast or the limited broadcast.
bool isUsableMatchDNSAddress(const IPv4Bytes& ip);
// Why an address names no host a packet can be sent to (those same kinds), in the user's words
// ("это нулевой адрес"); empty when it names one.
std::string nonHostAddressReason(const IPv4Bytes& ip);

// The match DNS server as normalizeConfigValues leaves it, in dotted form.
std::string normalizedMatchDNS(const VeskConfig& config);
// The gateway as normalizeConfigValues leaves it (trimmed; the default when blank), without
// copying the rule lists: for the per-query paths that need the gateway alone.
std::string normalizedGateway(const VeskConfig& config);

}  // namespace vk
