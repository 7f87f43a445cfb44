// MIB_IPFORWARD_ROW2 as the plain route row.
#pragma once

#include <winsock2.h>
#include <ws2tcpip.h>
// After the socket headers.
#include <iphlpapi.h>
#include <netioapi.h>

#include "platform/network.h"

namespace vk::platform {

IPForwardRow forwardRowOf(const MIB_IPFORWARD_ROW2& row);

}  // namespace vk::platform
