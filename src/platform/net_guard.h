// The last check before any outbound connect or send. The Linux build runs over the simulated
// machine and must never reach past loopback: it refuses every destination outside 127.0.0.0/8
// and ::1 (IPv4-mapped loopback included). The Windows build allows every destination.
#pragma once

#include <string_view>

#include "base/result.h"

namespace vk::platform {

// ip: a literal IPv4 or IPv6 address. Refused: "winsim: destination <ip> is outside loopback;
// refused" (and text that is no address at all).
Status checkOutboundDestination(std::string_view ip);

}  // namespace vk::platform
