// The simulated machine's UDP owner rows, in processes.json:
//   "udpOwners": [{"localAddress": "127.0.0.1", "localPort": 53, "pid": 4100},
//                 {"localAddress": "::", "localPort": 53, "pid": 2880, "scopeId": 0}]
//   "udpTableCalls": {"ipv4": {"sizeQueryCode": 87, "fillCode": 5, "fillSize": 3}, "ipv6": {...}}
//       optional knobs of one family's table call: the size query's return code, the fill's
//       return code, and a size the fill reports instead of the table's.
// A row's family is its address's. Rows that do not parse are left out.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "winsim/state.h"

namespace vk::winsim {

struct SimUDPRow {
  std::string localAddress;
  std::uint16_t localPort = 0;
  std::uint32_t pid = 0;
  std::uint32_t scopeId = 0;
};

std::vector<SimUDPRow> simUDPRows(const nlohmann::ordered_json& doc);
Status setSimUDPRows(const Machine& machine, const std::vector<SimUDPRow>& rows);

// The MIB_UDPTABLE_OWNER_PID (family 2) or MIB_UDP6TABLE_OWNER_PID (family 23) image of the
// rows of that family: the count, then per row the address (4 or 16 bytes as on the wire),
// for IPv6 the scope id, the port in network order in the low 16 bits, and the pid.
std::vector<std::uint8_t> simUDPTableImage(const std::vector<SimUDPRow>& rows, int family);

// One GetExtendedUdpTable call over the image, the knobs applied.
std::uint32_t simExtendedUDPTable(const nlohmann::ordered_json& doc, int family,
                                  const std::vector<SimUDPRow>& extraRows, std::uint8_t* buffer, std::uint32_t& size);

}  // namespace vk::winsim
