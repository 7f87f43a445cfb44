#include "platform/udp_batch.h"

// clang-format off
#include <winsock2.h>
// clang-format on

namespace vk::platform {

// Windows has no call that moves several datagrams of a socket at once outside its registered
// I/O, which needs buffers registered ahead and a completion queue of its own: the proxy reads
// and answers one datagram at a time there.
bool udpBatchSupported() { return false; }

std::size_t receiveUDPBatch(NativeSocket, std::span<UDPReceiveSlot>, int& error) {
  error = WSAEOPNOTSUPP;
  return 0;
}

std::size_t sendUDPBatch(NativeSocket, std::span<const UDPSendItem>, int& error) {
  error = WSAEOPNOTSUPP;
  return 0;
}

}  // namespace vk::platform
