/*
 * Receives and sends UDP datagrams in batches, one system call for up to kUDPBatchMax of them,
 * without blocking. Both directions lay out one header and one buffer vector per datagram,
 * pointing into the caller's memory, and return how many datagrams the kernel handled. A receive
 * that finds nothing returns 0 with error 0, while a send that would block reports that as its
 * error.
 */
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "platform/udp_batch.h"

namespace vk::platform {

namespace {

// An address of either family must fit, or the kernel would cut the sender's address short.
static_assert(sizeof(sockaddr_in6) <= sizeof(UDPAddress::bytes) && sizeof(sockaddr_in) <= sizeof(UDPAddress::bytes));

bool validDescriptor(NativeSocket socket, int& error) {
  if (socket <= static_cast<NativeSocket>(std::numeric_limits<int>::max())) return true;
  error = EBADF;
  return false;
}

}  // namespace

bool udpBatchSupported() { return true; }

std::size_t receiveUDPBatch(NativeSocket socket, std::span<UDPReceiveSlot> slots, int& error) {
  error = 0;
  const std::size_t count = std::min(slots.size(), kUDPBatchMax);
  if (!validDescriptor(socket, error) || count == 0) return 0;
  std::array<mmsghdr, kUDPBatchMax> headers{};
  std::array<iovec, kUDPBatchMax> vectors{};
  for (std::size_t i = 0; i < count; ++i) {
    vectors[i] = iovec{slots[i].buffer.data(), slots[i].buffer.size()};
    headers[i].msg_hdr.msg_iov = &vectors[i];
    headers[i].msg_hdr.msg_iovlen = 1;
    headers[i].msg_hdr.msg_name = slots[i].from.bytes.data();
    // Goes in as the room for the address and comes back as the address's real length.
    headers[i].msg_hdr.msg_namelen = static_cast<socklen_t>(slots[i].from.bytes.size());
  }
  int got = 0;
  do {
    got = ::recvmmsg(static_cast<int>(socket), headers.data(), static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
  } while (got < 0 && errno == EINTR);
  if (got < 0) {
    if (errno != EAGAIN && errno != EWOULDBLOCK) error = errno;
    return 0;
  }
  const auto received = static_cast<std::size_t>(got);
  for (std::size_t i = 0; i < received; ++i) {
    // Only the first received slots were filled; the others keep their old size and sender.
    slots[i].size = std::min<std::size_t>(headers[i].msg_len, slots[i].buffer.size());
    slots[i].from.length =
        static_cast<std::uint32_t>(std::min<std::size_t>(headers[i].msg_hdr.msg_namelen, slots[i].from.bytes.size()));
  }
  return received;
}

std::size_t sendUDPBatch(NativeSocket socket, std::span<const UDPSendItem> items, int& error) {
  error = 0;
  const std::size_t count = std::min(items.size(), kUDPBatchMax);
  if (!validDescriptor(socket, error) || count == 0) return 0;
  std::array<mmsghdr, kUDPBatchMax> headers{};
  std::array<iovec, kUDPBatchMax> vectors{};
  std::array<UDPAddress, kUDPBatchMax> names{};  // the call wants writable pointers
  for (std::size_t i = 0; i < count; ++i) {
    names[i] = items[i].to;
    // iovec has no const form; sending only reads the bytes.
    vectors[i] = iovec{const_cast<std::uint8_t*>(items[i].bytes.data()), items[i].bytes.size()};
    headers[i].msg_hdr.msg_iov = &vectors[i];
    headers[i].msg_hdr.msg_iovlen = 1;
    headers[i].msg_hdr.msg_name = names[i].bytes.data();
    headers[i].msg_hdr.msg_namelen = names[i].length;
  }
  int sent = 0;
  do {
    // Fails only when the first datagram fails. If the third of five fails, this returns 2 with
    // error 0, and a new call starting at the third meets its error.
    sent = ::sendmmsg(static_cast<int>(socket), headers.data(), static_cast<unsigned>(count), MSG_DONTWAIT);
  } while (sent < 0 && errno == EINTR);
  if (sent < 0) {
    error = errno;
    return 0;
  }
  return static_cast<std::size_t>(sent);
}

}  // namespace vk::platform
