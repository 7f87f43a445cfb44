// The simulated route rows as the IP Helper API hands them out.
#pragma once

#include <optional>

#include "platform/network.h"
#include "winsim/network_model.h"

namespace vk::platform {

// Nothing for a row whose destination does not parse.
std::optional<IPForwardRow> forwardRowOf(const winsim::SimRouteRow& row);

}  // namespace vk::platform
