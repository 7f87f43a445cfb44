// Errors of a recovery result that a saved TCP/IPv6 consent settles by itself: the next start
// switches TCP/IPv6 on, so the GUI need not ask the user about them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vk {

// The text begins (any case, blanks around ignored) with the inspection's message for an
// interface set whose TCP/IPv6 is not on everywhere.
bool isDNSIPv6PermissionRequirement(std::string_view text);

// What the proxy status says of the consent and of the last start.
struct DNSIPv6PermissionView {
  bool autoEnableAllowed = false;  // "ipv6_auto_enable_allowed"
  std::string listenMode;          // "listen_mode"
  bool portConflict = false;       // "port_conflict"
};

// The errors without the TCP/IPv6 requirements when a consent is in force, the last enabling
// did not fail and no other program holds the port; otherwise all of them. Order is kept.
std::vector<std::string> errorsWithCurrentIPv6Permission(const std::vector<std::string>& errors,
                                                         const DNSIPv6PermissionView& proxy);

}  // namespace vk
