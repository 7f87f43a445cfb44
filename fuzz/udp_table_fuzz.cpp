// The UDP owner table parser on any bytes, read as both families: rows only from bytes that
// are there, never past the count.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>

#include "systemdns/udp_owner_table.h"

namespace {

void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "udp_table_fuzz: broken property: %s\n", what);
  std::abort();
}

std::uint32_t le(const std::uint8_t* p) {
  return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16) | (std::uint32_t{p[3]} << 24);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  for (const auto& [family, rowBytes] :
       {std::pair{2, vk::kUDPRowOwnerPIDBytes}, std::pair{23, vk::kUDP6RowOwnerPIDBytes}}) {
    const auto rows = vk::parseUDPOwnerTable(family, std::span<const std::uint8_t>(data, size));
    if (size < 4) {
      check(rows.empty(), "no rows from fewer than 4 bytes");
      continue;
    }
    const std::size_t fit = (size - 4) / rowBytes;
    check(rows.size() == (le(data) < fit ? le(data) : fit), "every whole row up to the count");
    for (const vk::UDPOwnerRow& r : rows) check(!r.address.empty(), "address text");
  }
  return 0;
}
