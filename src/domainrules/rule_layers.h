// Filling the three rule lists of a configuration from the two layers of the rules state.
#pragma once

#include <string>
#include <vector>

#include "core/config.h"

namespace vk {

// The rule lists of the rules state that a configuration is built from.
struct DomainRuleLayers {
  std::vector<std::string> CommonRules;
  std::vector<std::string> PersonalRules;
};

// A copy of the configuration with the common layer minimal, the personal layer canonical and
// the effective list built from both, passed through the configuration normaliser.
VeskConfig configWithDomainRuleLayers(VeskConfig config, const DomainRuleLayers& layers);

}  // namespace vk
