// Processes and the TCP table of the simulated machine.
#include <nlohmann/json.hpp>

#include "platform/processes.h"
#include "winsim/process_table.h"
#include "winsim/state.h"

namespace vk::platform {

Result<std::vector<ProcessSnapshotEntry>> snapshotProcesses() {
  auto machine = winsim::Machine::openFromEnv();
  if (!machine) return fail(machine.error());
  auto doc = machine->readState(winsim::Doc::processes);
  if (!doc) return fail(doc.error());
  std::vector<ProcessSnapshotEntry> out;
  for (winsim::SimProcess& p : winsim::simProcesses(*doc)) out.push_back({p.pid, std::move(p.name)});
  return out;
}

std::string processImagePath(std::uint32_t pid) {
  auto machine = winsim::Machine::openFromEnv();
  if (!machine) return {};
  auto doc = machine->readState(winsim::Doc::processes);
  if (!doc) return {};
  for (const winsim::SimProcess& p : winsim::simProcesses(*doc)) {
    if (p.pid == pid) return p.imagePath.value_or("");
  }
  return {};
}

// Where the service manager starts a service.
std::string currentDirectory() { return "C:\\Windows\\system32"; }

std::uint32_t extendedTCPTableOwnerPID(std::uint8_t* buffer, std::uint32_t& size) {
  auto machine = winsim::Machine::openFromEnv();
  if (!machine) return 13;  // ERROR_INVALID_DATA
  return winsim::simExtendedTCPTable(*machine, buffer, size);
}

}  // namespace vk::platform
