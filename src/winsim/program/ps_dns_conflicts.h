// powershell.exe: the two scripts of the port-53 conflict report, answered from the machine.
//
// The process inspection ("dns-conflict-process", its "# pid: <n>" line) prints the fixture
// processes.json "conflictInspections": {"<pid>": {...}} when there is one, else a record built
// from the process table and the service database (the services whose process it is, their
// dependencies both ways); a pid the machine does not run fails as Get-CimInstance would.
// The system usage ("dns-conflict-usage") prints the fixture machine.json "conflictUsage", else
// a machine that shares nothing: empty lists, no hosted network, the hotspot service's state.
#pragma once

#include <string_view>
#include <vector>

#include "winsim/program/standin.h"

namespace vk::winsim {

int psDNSConflictProcess(const StandInContext& ctx, const std::vector<std::string_view>& body);
int psDNSConflictUsage(const StandInContext& ctx);

}  // namespace vk::winsim
