// Socket descriptors: shared between I/O contexts where the system allows it (on posix the DNS
// proxy reads its one UDP socket on every I/O thread through a descriptor of its own, so no two
// threads share one reactor), and the address reuse of a listener.
#pragma once

#include <cstdint>

#include "base/result.h"

namespace vk::platform {

// A native socket descriptor (a SOCKET on Windows, an int elsewhere), widened.
using NativeSocket = std::uint64_t;

// Whether a duplicate of a socket may be served by another I/O context than the socket itself.
// Windows ties a socket and every duplicate of it to the one completion port it was first
// associated with (a second association fails with ERROR_INVALID_PARAMETER); a posix
// descriptor may be watched by any reactor.
bool socketDuplicatesServeOtherContexts();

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
