// powershell.exe: the VPN driver inspection script, answered from the simulated machine.
#pragma once

#include <string_view>
#include <vector>

#include "winsim/program/standin.h"

namespace vk::winsim {

// The lines after the script's tag line.
int psVPNDriverInspect(const StandInContext& ctx, const std::vector<std::string_view>& body);

}  // namespace vk::winsim
