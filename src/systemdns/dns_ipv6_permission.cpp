/*
 * Recognises the TCP/IPv6 error by its opening words and drops such errors while a consent is in
 * force.
 */
#include "systemdns/dns_ipv6_permission.h"

#include "base/text.h"

namespace vk {

bool isDNSIPv6PermissionRequirement(std::string_view text) {
  const std::string lowered = toLower(text);
  // The prefix is in lower case because it meets lowered text; matching only the start lets the
  // message's ending vary.
  return trimSpace(lowered).starts_with("tcp/ipv6 отключён хотя бы на одном интерфейсе");
}

std::vector<std::string> errorsWithCurrentIPv6Permission(const std::vector<std::string>& errors,
                                                         const DNSIPv6PermissionView& proxy) {
  if (!proxy.autoEnableAllowed || proxy.listenMode == "ipv6-enable-failed" || proxy.portConflict) return errors;
  std::vector<std::string> kept;
  for (const std::string& e : errors) {
    if (!isDNSIPv6PermissionRequirement(e)) kept.push_back(e);
  }
  return kept;
}

}  // namespace vk
