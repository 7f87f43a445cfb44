// Where the configuration lives and how each role loads and saves it: the machine-wide
// "config.json" is authoritative; the per-user copy is the GUI's fallback.
#pragma once

#include <string>
#include <utility>

#include "base/result.h"
#include "core/config.h"

namespace vk {

std::string serviceConfigPath();

// The defaults decoded over by the file, normalised; false (and the defaults) when the file
// cannot be read or decoded.
std::pair<VeskConfig, bool> loadConfigFromFile(const std::string& path);

// The service's configuration: never fails, never writes.
VeskConfig loadServiceConfig();
Status saveServiceConfig(const VeskConfig& config);

// The GUI's save: machine-wide first; when that fails, the per-user copy too, and the
// machine-wide error is returned.
Status saveConfig(const VeskConfig& config);

}  // namespace vk
