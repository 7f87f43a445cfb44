/*
 * Windows versions of the socket handle operations: duplicating, closing, and setting per-socket
 * behaviour. Calls that can fail return the WSA error number in their message, and Winsock must
 * already be started.
 */
#include "platform/socket_handle.h"

// clang-format off
#include <winsock2.h>
#include <windows.h>
// clang-format on

#include "base/format.h"

#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif

namespace vk::platform {

bool socketDuplicatesServeOtherContexts() { return false; }

Result<NativeSocket> duplicateSocketHandle(NativeSocket socket) {
  WSAPROTOCOL_INFOW info{};
  if (::WSADuplicateSocketW(static_cast<SOCKET>(socket), ::GetCurrentProcessId(), &info) != 0) {
    return fail(sformat("duplicate socket: WSA error %d", ::WSAGetLastError()));
  }
  // FROM_PROTOCOL_INFO takes family, type and protocol from info. The copy shares the underlying
  // socket and its options, but each handle needs its own close.
  const SOCKET copy = ::WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                                   WSA_FLAG_OVERLAPPED | WSA_FLAG_NO_HANDLE_INHERIT);
  if (copy == INVALID_SOCKET) return fail(sformat("duplicate socket: WSA error %d", ::WSAGetLastError()));
  return static_cast<NativeSocket>(copy);
}

void closeSocketHandle(NativeSocket socket) { ::closesocket(static_cast<SOCKET>(socket)); }

Status allowListenerRebind(NativeSocket) { return {}; }

// Without this, an ICMP port-unreachable reply to an earlier send makes a later receive fail with
// WSAECONNRESET.
Status disableUDPConnectionReset(NativeSocket socket) {
  BOOL report = FALSE;
  DWORD returned = 0;
  if (::WSAIoctl(static_cast<SOCKET>(socket), SIO_UDP_CONNRESET, &report, sizeof(report), nullptr, 0, &returned,
                 nullptr, nullptr) != 0) {
    return fail(sformat("UDP connection reset report: WSA error %d", ::WSAGetLastError()));
  }
  return {};
}

}  // namespace vk::platform
