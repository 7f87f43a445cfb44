// Socket descriptors: shared between I/O contexts (the DNS proxy reads its one UDP socket on
// every I/O thread through a descriptor of its own, so no two threads share one reactor), and
// the address reuse of a listener.
#pragma once

#include <cstdint>

#include "base/result.h"

namespace vk::platform {

// A native socket descriptor (a SOCKET on Windows, an int elsewhere), widened.
using NativeSocket = std::uint64_t;

// A new descriptor of the same socket (not inherited by child processes); the caller owns it.
Result<NativeSocket> duplicateSocketHandle(NativeSocket socket);
void closeSocketHandle(NativeSocket socket);

// Before bind: lets a listener take its address while connections of an earlier one linger in
// TIME_WAIT, where the system can do that without letting a second listener share the port.
// Posix: SO_REUSEADDR. Windows: nothing, since SO_REUSEADDR there also lets a second socket
// bind a port in use.
Status allowListenerRebind(NativeSocket socket);

// Windows reports an ICMP "port unreachable" for an earlier datagram of a UDP socket as a
// failure of its next read (connection reset); this switches that report off. Nothing to do
// elsewhere.
Status disableUDPConnectionReset(NativeSocket socket);

}  // namespace vk::platform
