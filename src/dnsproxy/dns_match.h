// Which rule, and which rule layer, a query name falls under; and which addresses a host route
// may ever be made for. Pure functions: no state, no locks, any thread.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/ip_address.h"  // isRoutablePublicIPv4
#include "core/config.h"

namespace vk {

// The longest rule of the list that the name equals or is a subdomain of, normalised (trimmed,
// lower case, no trailing dot); "" when none. Of equally long matches the first one wins.
// Rules need not be normalised beforehand.
std::string longestMatchingDomainRule(std::string_view name, const std::vector<std::string>& rules);

struct DNSProxyMatch {
  bool matched = false;
  std::string rule;             // "" when not matched
  std::string source = "none";  // "none", "effective", "common", "personal", "common_personal"

  bool operator==(const DNSProxyMatch&) const = default;
};

// Only the effective list decides whether a name is matched; the common and personal lists
// then say which layer the rule came from.
DNSProxyMatch dnsProxyMatch(std::string_view name, const VeskConfig& config);

}  // namespace vk
