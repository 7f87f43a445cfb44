// Where the configuration lives and how each role loads and saves it: the machine-wide
// "config.json" is authoritative; the per-user copy is the GUI's fallback.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "base/result.h"
#include "core/config.h"
#include "core/config_file_cache.h"

namespace vk {

std::string serviceConfigPath();

// The defaults decoded over by the file, normalised; false (and the defaults) when the file
// cannot be read or decoded. Read by its size, up to kMaxConfigBytes.
std::pair<VeskConfig, bool> loadConfigFromFile(const std::string& path);

// The service's configuration: never fails, never writes. Decoded once per version of the
// file: the shared form costs no copy of the rule lists.
VeskConfig loadServiceConfig();
std::shared_ptr<const VeskConfig> loadServiceConfigShared();
// The process's cache behind both.
ConfigFileCache& serviceConfigCache();
// Saves refuse a document over kMaxConfigBytes and then write nothing. A file in the way that
// does not load is set aside first (the service's log, or the GUI's, tells where).
Status saveServiceConfig(const VeskConfig& config);

// The GUI's save: machine-wide first; when that fails, the per-user copy too, and the
// machine-wide error is returned.
Status saveConfig(const VeskConfig& config);

// An edit the GUI could only save to its per-user copy: that copy when it loads and the
// machine-wide file is missing, does not load, or is older and holds another configuration.
std::optional<VeskConfig> pendingUserConfig();

}  // namespace vk
