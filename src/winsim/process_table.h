// The simulated machine's running processes and IPv4 TCP owner rows, in processes.json:
//   "processes": [{"pid": 4100, "name": "app.exe", "imagePath": "C:\\Apps\\app.exe"}]
//       imagePath absent or null: the process cannot be opened (a protected process)
//   "tcpOwners": [{"state": 5, "localAddress": "127.0.0.1", "localPort": 50000,
//                  "remoteAddress": "203.0.113.10", "remotePort": 443, "pid": 4100}]
//   "tcpTableCalls": {"sizeQueryCode": 87, "sizeQuerySize": 0, "fillCode": 5, "growFills": 2}
//       optional knobs of the table call: the size query's return code and reported size, the
//       fill's return code, and how many coming fills find the table one row larger than the
//       buffer they are given (each such fill counts one down).
// Entries that do not parse are left out.
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "winsim/state.h"

namespace vk::winsim {

struct SimProcess {
  std::uint32_t pid = 0;
  std::string name;
  std::optional<std::string> imagePath;
};

struct SimTCPRow {
  std::uint32_t state = 5;  // MIB_TCP_STATE: 5 is ESTABLISHED, 2 LISTEN
  std::string localAddress = "127.0.0.1";
  std::uint16_t localPort = 0;
  std::string remoteAddress;
  std::uint16_t remotePort = 0;
  std::uint32_t pid = 0;
};

struct SimTCPTableCalls {
  std::optional<std::uint32_t> sizeQueryCode;
  std::uint32_t sizeQuerySize = 0;
  std::optional<std::uint32_t> fillCode;
  int growFills = 0;
};

std::vector<SimProcess> simProcesses(const nlohmann::ordered_json& doc);
std::vector<SimTCPRow> simTCPRows(const nlohmann::ordered_json& doc);
SimTCPTableCalls simTCPTableCalls(const nlohmann::ordered_json& doc);

// The MIB_TCPTABLE_OWNER_PID image of the rows: the count, then six little-endian 32-bit values
// per row (addresses with the first octet in the lowest byte, ports in network order).
std::vector<std::uint8_t> simTCPTableImage(const std::vector<SimTCPRow>& rows);

// What tests set.
Status setSimProcesses(const Machine& machine, const std::vector<SimProcess>& processes);
Status setSimTCPRows(const Machine& machine, const std::vector<SimTCPRow>& rows);
Status setSimTCPTableCalls(const Machine& machine, const SimTCPTableCalls& calls);

// One GetExtendedTcpTable call answered from the machine (see platform/processes.h).
std::uint32_t simExtendedTCPTable(const Machine& machine, std::uint8_t* buffer, std::uint32_t& size);

}  // namespace vk::winsim
