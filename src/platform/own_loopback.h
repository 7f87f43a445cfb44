// Which IPv4 loopback addresses are this machine's own: a packet sent to one comes back to
// the machine itself (the DNS proxy listens on 127.0.0.1). On Windows that is all of
// 127.0.0.0/8. The simulated machine of the Linux build keeps 127.0.0.1 for itself and stands
// the outside servers of its tests (VPN gateway, DNS servers) on the rest of 127.0.0.0/8.
#pragma once

#include "base/ip_address.h"

namespace vk::platform {

bool isOwnLoopbackIPv4(const IPv4Bytes& ip);

}  // namespace vk::platform
