/*
 * Duplicates, closes and sets options on sockets held as NativeSocket, with plain descriptor calls
 * underneath. A value above INT_MAX is turned away before the cast to int, which could otherwise
 * make it name some other descriptor.
 */
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include "base/format.h"
#include "platform/socket_handle.h"

namespace vk::platform {

bool socketDuplicatesServeOtherContexts() { return true; }

Result<NativeSocket> duplicateSocketHandle(NativeSocket socket) {
  if (socket > static_cast<NativeSocket>(std::numeric_limits<int>::max())) return fail("invalid socket descriptor");
  // The copy refers to the same open socket, so options set through one show in the other, and
  // each needs its own close. Close-on-exec is set in the same step.
  const int copy = ::fcntl(static_cast<int>(socket), F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return fail(sformat("duplicate socket: %s", std::strerror(errno)));
  return static_cast<NativeSocket>(copy);
}

void closeSocketHandle(NativeSocket socket) {
  if (socket <= static_cast<NativeSocket>(std::numeric_limits<int>::max())) ::close(static_cast<int>(socket));
}

Status allowListenerRebind(NativeSocket socket) {
  if (socket > static_cast<NativeSocket>(std::numeric_limits<int>::max())) return fail("invalid socket descriptor");
  const int on = 1;
  if (::setsockopt(static_cast<int>(socket), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
    return fail(sformat("SO_REUSEADDR: %s", std::strerror(errno)));
  }
  return {};
}

// Linux reports no such error on an unconnected UDP socket.
Status disableUDPConnectionReset(NativeSocket) { return {}; }

}  // namespace vk::platform
