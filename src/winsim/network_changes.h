// The notifications Windows would raise between two states of the simulated network: one
// interface change per adapter added, removed or changed, and one route change per route row
// (of either family) added, removed or changed.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <vector>

#include "winsim/network_model.h"

namespace vk::winsim {

struct SimNetworkChanges {
  int interfaceChanges = 0;
  std::vector<SimRouteRow> routeChanges;  // the old row for a removal, the new one otherwise
};

SimNetworkChanges simNetworkChanges(const nlohmann::ordered_json& before, const nlohmann::ordered_json& after);

}  // namespace vk::winsim
