// The UDP owner tables' byte images, as GetExtendedUdpTable fills them.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vk {

inline constexpr std::size_t kUDPRowOwnerPIDBytes = 12;
inline constexpr std::size_t kUDP6RowOwnerPIDBytes = 28;

// One owner row of a table.
struct UDPOwnerRow {
  std::string address;
  std::uint16_t port = 0;
  std::uint32_t pid = 0;
  bool operator==(const UDPOwnerRow&) const = default;
};

// The rows of a MIB_UDPTABLE_OWNER_PID (family 2: 12-byte rows) or MIB_UDP6TABLE_OWNER_PID
// (family 23: 28-byte rows) image; reading stops at the first row that would pass the end,
// and a count beyond the buffer reads only what is there. Fewer than 4 bytes: no rows.
std::vector<UDPOwnerRow> parseUDPOwnerTable(int family, std::span<const std::uint8_t> table);

}  // namespace vk
