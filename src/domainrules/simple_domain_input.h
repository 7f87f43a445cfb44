// Reduction of a domain typed by the user (or passed to the domain test) to a bare host name.
#pragma once

#include <string>
#include <string_view>

namespace vk {

// Trims and lower-cases the text; drops a leading "http://", then a leading "https://", then a
// leading "*.", then one leading "."; cuts it at the first "/", "?" or "#"; drops a port: when
// the text splits as host and port at its last ":" (a bracketed host or a host without ":")
// the host is kept whatever the port is, else when the text holds no "]" and a decimal
// integer follows the last ":" it is cut there; then trims again. Nothing else is checked:
// the result may be empty or hold characters no host name has, and callers judge it.
std::string normalizeSimpleDomainInput(std::string_view text);

}  // namespace vk
