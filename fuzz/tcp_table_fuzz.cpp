// The TCP table image parser on any bytes: rows come only from bytes that are there, never past
// the count, and read back exactly.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "approuting/tcp_table.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "tcp_table_fuzz: broken property: %s\n", what);
  std::abort();
}

// Builds the value from single bytes, lowest first, so neither the host's byte order nor the
// pointer's alignment matters: 01 02 00 00 gives 1 + 512 = 513. The caller must have four readable
// bytes at p.
std::uint32_t le(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto rows = vk::parseNativeTCPTable(std::span<const std::uint8_t>(data, size));
  // Fewer than four bytes cannot hold the count, so this returns before le(data) would read past
  // the input.
  if (size <= 3) {
    check(rows.empty(), "no rows from 3 bytes or fewer");
    return 0;
  }
  check(rows.size() <= le(data), "never past the count");
  check(4 + rows.size() * vk::kTCPRowOwnerPIDBytes <= size, "rows inside the image");
  // The subtraction cannot wrap, as size is at least 4 here. The division drops a cut-off last
  // row: a count of 5 with room for two and a half rows must give 2 rows.
  const std::size_t fit = (size - 4) / vk::kTCPRowOwnerPIDBytes;
  check(rows.size() == (le(data) < fit ? le(data) : fit), "every whole row up to the count");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // Row i starts after the 4-byte count and i whole rows; its six fields lie four bytes apart,
    // at offsets 0 to 20.
    const std::uint8_t* p = data + 4 + i * vk::kTCPRowOwnerPIDBytes;
    const vk::nativeTCPRow& r = rows[i];
    check(r.State == le(p) && r.LocalAddr == le(p + 4) && r.LocalPort == le(p + 8) && r.RemoteAddr == le(p + 12) &&
              r.RemotePort == le(p + 16) && r.OwningPID == le(p + 20),
          "row reads back");
    // The field can hold any 32-bit value, so the conversion itself has to keep the result within
    // a port's range.
    check(vk::portFromDWORD(r.RemotePort) >= 0 && vk::portFromDWORD(r.RemotePort) <= 65535, "port in range");
    check(!vk::ipFromDWORD(r.RemoteAddr).empty(), "address text");
    check(!vk::tcpStateText(r.State).empty(), "state text");
  }
  return 0;
}
