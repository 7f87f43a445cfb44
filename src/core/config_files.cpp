#include "core/config_files.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/app_paths.h"
#include "core/atomic_file.h"
#include "core/config_json.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace vk {
namespace {

std::optional<std::string> readSmallFile(const std::string& path, std::size_t maxBytes) {
  std::ifstream in(platform::toFsPath(path), std::ios::binary);
  if (!in) return std::nullopt;
  std::string data;
  data.resize(maxBytes + 1);
  in.read(data.data(), static_cast<std::streamsize>(data.size()));
  if (in.bad()) return std::nullopt;
  data.resize(static_cast<std::size_t>(in.gcount()));
  return data;  // an oversized file is refused by the decoder's own cap
}

}  // namespace

std::string serviceConfigPath() { return platform::joinPath(programDataDir(), "config.json"); }

std::pair<VeskConfig, bool> loadConfigFromFile(const std::string& path) {
  const VeskConfig defaults = defaultConfig();
  const auto content = readSmallFile(path, kMaxConfigBytes);
  if (!content) return {defaults, false};
  auto decoded = decodeConfigOver(*content, defaults);
  if (!decoded) return {defaults, false};
  return {normalizeConfigValues(std::move(*decoded)), true};
}

VeskConfig loadServiceConfig() { return loadConfigFromFile(serviceConfigPath()).first; }

Status saveServiceConfig(const VeskConfig& config) {
  return writeAtomicSettings(serviceConfigPath(), encodeConfigIndented(normalizeConfigValues(config)));
}

Status saveConfig(const VeskConfig& config) {
  const std::string bytes = encodeConfigIndented(normalizeConfigValues(config));
  Status machineWide = writeAtomicSettings(serviceConfigPath(), bytes);
  if (machineWide) return machineWide;
  (void)writeAtomicSettings(legacyUserConfigPath(), bytes);
  return machineWide;
}

}  // namespace vk
