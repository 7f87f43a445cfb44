// powershell.exe: the TCP/IPv6 binding scripts (inspect, enable, disable), answered from the
// network model's ms_tcpip6 bindings.
#pragma once

#include <string_view>
#include <vector>

#include "winsim/program/standin.h"

namespace vk::winsim {

// The lines after the script's tag line.
int psIPv6Inspect(const StandInContext& ctx, const std::vector<std::string_view>& body);
int psIPv6Enable(const StandInContext& ctx, const std::vector<std::string_view>& body);
int psIPv6Disable(const StandInContext& ctx, const std::vector<std::string_view>& body);

}  // namespace vk::winsim
