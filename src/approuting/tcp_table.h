// The IPv4 TCP table with owning process ids, read from the MIB_TCPTABLE_OWNER_PID image that
// GetExtendedTcpTable fills: a 32-bit row count, then rows of six 32-bit values. The image is
// outside input: the count is never trusted beyond the bytes that are there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

namespace vk {

struct nativeTCPRow {
  std::uint32_t State = 0;
  std::uint32_t LocalAddr = 0;   // first octet in the lowest-order byte
  std::uint32_t LocalPort = 0;   // network order in the low 16 bits
  std::uint32_t RemoteAddr = 0;  // first octet in the lowest-order byte
  std::uint32_t RemotePort = 0;  // network order in the low 16 bits
  std::uint32_t OwningPID = 0;
  bool operator==(const nativeTCPRow&) const = default;
};

inline constexpr std::size_t kTCPRowOwnerPIDBytes = 24;
// Fills after the first that may follow a table grown since the size it was given.
inline constexpr int kTCPTableGrowthRetries = 3;

// Rows in table order: row i only while i is below the count and the row ends inside the
// image; 3 bytes or fewer give none. Little-endian, as on every Windows machine.
std::vector<nativeTCPRow> parseNativeTCPTable(std::span<const std::uint8_t> image);

// One GetExtendedTcpTable call (see platform/processes.h): buffer may be null, size in and out,
// the return code back.
using TCPTableCall = std::function<std::uint32_t(std::uint8_t* buffer, std::uint32_t& size)>;

// The size query, then the fill; a table that grew in between is read again with the size the
// fill reported, up to kTCPTableGrowthRetries more times. Failures are logged and give no rows.
std::vector<nativeTCPRow> readNativeTCPRows(const TCPTableCall& call,
                                            const std::function<void(const std::string& line)>& log);

// "127.0.0.1" for the value whose lowest-order byte is 127 and highest-order byte 1.
std::string ipFromDWORD(std::uint32_t value);
// The host-order port of a field holding it in network order in its low 16 bits.
int portFromDWORD(std::uint32_t value);
// "ESTABLISHED" for 5, ..., "TCP_STATE_13" outside the table.
std::string tcpStateText(std::uint32_t state);

}  // namespace vk
