// Several UDP datagrams in one system call: recvmmsg and sendmmsg on Linux. Where the system
// has no such call (Windows), udpBatchSupported() is false and the caller reads and writes one
// datagram at a time through its own socket layer. Both calls never wait: a socket with
// nothing to read gives 0, one whose send buffer is full fails that datagram.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "base/result.h"
#include "platform/socket_handle.h"

namespace vk::platform {

// A socket address as the system stores it (sockaddr_in or sockaddr_in6).
struct UDPAddress {
  std::array<std::uint8_t, 28> bytes{};
  std::uint32_t length = 0;
};

struct UDPReceiveSlot {
  std::span<std::uint8_t> buffer;  // in: room for one datagram; a longer one is cut to it
  std::size_t size = 0;            // out
  UDPAddress from;                 // out
};

struct UDPSendItem {
  std::span<const std::uint8_t> bytes;
  UDPAddress to;
};

inline constexpr std::size_t kUDPBatchMax = 32;

bool udpBatchSupported();

// Fills the first slots with the datagrams waiting now, up to slots.size() (at most
// kUDPBatchMax); returns how many, 0 when none waits. On failure returns 0 and sets `error` to
// the system's error number (0 otherwise), so the caller can tell a closed socket from a lost
// datagram.
std::size_t receiveUDPBatch(NativeSocket socket, std::span<UDPReceiveSlot> slots, int& error);

// Sends items from the first on, up to kUDPBatchMax; returns how many left before the first
// that failed (all of them when none did). When the first one fails, returns 0 and sets
// `error` as above.
std::size_t sendUDPBatch(NativeSocket socket, std::span<const UDPSendItem> items, int& error);

}  // namespace vk::platform
