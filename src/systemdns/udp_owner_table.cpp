/*
 * Reads the byte image of a UDP owner table into rows: a little-endian row count in the first four
 * bytes, then fixed-size rows whose layout depends on the address family.
 */
#include "systemdns/udp_owner_table.h"

#include <algorithm>

#include "base/address_family.h"
#include "base/ip_address.h"
#include "systemdns/dns_addresses.h"

namespace vk {
namespace {

std::uint32_t u32At(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
         (std::uint32_t{b[at + 3]} << 24);
}

}  // namespace

std::vector<UDPOwnerRow> parseUDPOwnerTable(int family, std::span<const std::uint8_t> table) {
  std::vector<UDPOwnerRow> rows;
  if (table.size() < 4) return rows;
  const bool v6 = family == kAFInet6;
  const std::size_t rowBytes = v6 ? kUDP6RowOwnerPIDBytes : kUDPRowOwnerPIDBytes;
  const std::uint32_t count = u32At(table, 0);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::size_t at = 4 + static_cast<std::size_t>(i) * rowBytes;
    if (at + rowBytes > table.size()) break;
    UDPOwnerRow row;
    if (v6) {
      IPv6Bytes ip{};
      std::copy_n(table.begin() + static_cast<std::ptrdiff_t>(at), 16, ip.begin());
      row.address = formatIPv6(ip);
    } else {
      row.address = formatIPv4({table[at], table[at + 1], table[at + 2], table[at + 3]});
    }
    // An IPv4 row holds the port at offset 4 and the pid at 8; an IPv6 row holds them at 20 and
    // 24, after four bytes that are skipped. The port is big-endian, unlike the pid: bytes 00 35
    // give 53.
    const std::size_t portAt = at + (v6 ? 20 : 4);
    row.port = static_cast<std::uint16_t>((table[portAt] << 8) | table[portAt + 1]);
    row.pid = u32At(table, portAt + 4);
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace vk
