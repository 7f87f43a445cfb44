/*
 * Turns the raw TCP table image into rows and their fields into text and port numbers. Reading
 * goes in two stages: a call without a buffer learns the size, then fills repeat while the table
 * outgrows the buffer, and the successful image goes to the parser. No state is kept between
 * calls.
 */
#include "approuting/tcp_table.h"

#include <array>

#include "base/format.h"
#include "platform/processes.h"

namespace vk {
namespace {

// The caller must make sure that at + 3 lies inside bytes. Widening each byte to unsigned first
// keeps the shift by 24 out of signed arithmetic.
std::uint32_t readLE(std::span<const std::uint8_t> bytes, std::size_t at) {
  return std::uint32_t{bytes[at]} | (std::uint32_t{bytes[at + 1]} << 8) | (std::uint32_t{bytes[at + 2]} << 16) |
         (std::uint32_t{bytes[at + 3]} << 24);
}

}  // namespace

std::vector<nativeTCPRow> parseNativeTCPTable(std::span<const std::uint8_t> image) {
  std::vector<nativeTCPRow> rows;
  if (image.size() <= 3) return rows;
  const std::uint64_t count = readLE(image, 0);
  // Whole rows only: 51 bytes give (51 - 4) / 24 = 1 row. The size check above keeps the
  // subtraction from wrapping.
  const std::uint64_t fit = (image.size() - 4) / kTCPRowOwnerPIDBytes;
  const std::uint64_t n = count < fit ? count : fit;
  rows.reserve(static_cast<std::size_t>(n));
  for (std::size_t i = 0; i < n; ++i) {
    const std::size_t at = 4 + i * kTCPRowOwnerPIDBytes;
    rows.push_back({readLE(image, at), readLE(image, at + 4), readLE(image, at + 8), readLE(image, at + 12),
                    readLE(image, at + 16), readLE(image, at + 20)});
  }
  return rows;
}

std::vector<nativeTCPRow> readNativeTCPRows(const TCPTableCall& call,
                                            const std::function<void(const std::string& line)>& log) {
  auto logLine = [&](const std::string& line) {
    if (log) log(line);
  };
  if (!call) return {};
  std::uint32_t size = 0;
  std::uint32_t code = call(nullptr, size);
  // A non-zero size is enough to go on, whatever the code says; the fill's own code decides then.
  if (size == 0 && code != platform::kErrorInsufficientBuffer) {
    logLine(sformat("GetExtendedTcpTable size query failed: code=%d size=%d", code, size));
    return {};
  }
  if (size == 0) return {};
  std::vector<std::uint8_t> buffer;
  for (int attempt = 0;; ++attempt) {
    buffer.assign(size, 0);
    // A separate copy goes to the call, so size still holds the buffer's real length for the
    // growth test below.
    std::uint32_t reported = size;
    code = call(buffer.data(), reported);
    if (code == 0) return parseNativeTCPTable(buffer);
    // Connections opened since the size was taken: read again at the size just reported.
    if (code == platform::kErrorInsufficientBuffer && reported > size && attempt < kTCPTableGrowthRetries) {
      size = reported;
      continue;
    }
    logLine(sformat("GetExtendedTcpTable failed: code=%d size=%d", code, reported));
    return {};
  }
}

std::string ipFromDWORD(std::uint32_t value) {
  return sformat("%d.%d.%d.%d", value & 0xFFu, (value >> 8) & 0xFFu, (value >> 16) & 0xFFu, (value >> 24) & 0xFFu);
}

// Swaps the two low bytes: 0xBB01 gives 0x01 << 8 | 0xBB = 0x01BB, which is 443.
int portFromDWORD(std::uint32_t value) { return static_cast<int>(((value & 0xFFu) << 8) | ((value >> 8) & 0xFFu)); }

std::string tcpStateText(std::uint32_t state) {
  static constexpr std::array<const char*, 12> names = {"CLOSED",      "LISTEN",    "SYN_SENT",  "SYN_RCVD",
                                                        "ESTABLISHED", "FIN_WAIT1", "FIN_WAIT2", "CLOSE_WAIT",
                                                        "CLOSING",     "LAST_ACK",  "TIME_WAIT", "DELETE_TCB"};
  // States count from 1 and the array from 0, so 0 must be turned away before the subtraction.
  if (state >= 1 && state <= names.size()) return names[state - 1];
  return sformat("TCP_STATE_%d", state);
}

}  // namespace vk
