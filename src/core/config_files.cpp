/*
 * Loads and saves the configuration, which lives in a machine-wide file, with a per-user file as
 * the fallback. Saving normalises and encodes the record before replacing a file; loading decodes
 * over the defaults and normalises. The service reads through one shared cache. A save that could
 * not reach the machine-wide file leaves a user copy, which pendingUserConfig later finds by
 * comparing times and contents.
 */
#include "core/config_files.h"

#include <filesystem>
#include <mutex>
#include <system_error>

#include "base/format.h"
#include "core/app_log.h"
#include "core/app_paths.h"
#include "core/config_json.h"
#include "core/file_bytes.h"
#include "core/service_log.h"
#include "core/settings_file.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace vk {
namespace {

// Takes the same size limit and decoder as loading; callers differ only in the log they pass.
SettingsFileRules configFileRules(void (*log)(const std::string&)) {
  return {.maxBytes = kMaxConfigBytes,
          .decodes = decodesWith([](std::string_view bytes) { return decodeConfigOver(bytes, defaultConfig()); }),
          .log = log};
}

// The file form, refused when it would not load again.
Result<std::string> encodeConfigFile(const VeskConfig& config) {
  std::string bytes = encodeConfigIndented(normalizeConfigValues(config));
  // Measured after normalising and indenting, because those are the bytes that loading will limit.
  if (bytes.size() > kMaxConfigBytes) return fail(configTooLargeMessage(bytes.size()));
  return bytes;
}

std::optional<std::filesystem::file_time_type> modifiedAt(const std::string& path) {
  std::error_code ec;
  const auto at = std::filesystem::last_write_time(platform::toFsPath(path), ec);
  if (ec) return std::nullopt;
  return at;
}

// The record as the file holds it, before normalisation.
std::optional<VeskConfig> decodeConfigFile(const std::string& path) {
  const auto content = readFileBytesIfExists(path, kMaxConfigBytes);
  if (!content || !*content) return std::nullopt;
  auto decoded = decodeConfigOver(**content, defaultConfig());
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// A hand-edited match DNS server the proxy must not use reads as the default. Said once per
// value: the service reads the file every few seconds.
void noteRefusedMatchDNS(const VeskConfig& read) {
  static std::mutex mu;
  static std::string said;
  const Status usable = checkMatchDNSText(read.MatchDNS);
  std::lock_guard lock(mu);
  if (usable) {
    // Forgetting the value lets the same bad one be reported again if it returns after a good one.
    said.clear();
    return;
  }
  if (said == read.MatchDNS) return;
  said = read.MatchDNS;
  writeServiceLogLine(sformat("config.json: %s; используется %s", usable.error().message(), kDefaultMatchDNS));
}

}  // namespace

std::string serviceConfigPath() { return platform::joinPath(programDataDir(), "config.json"); }

// The flag tells a file that is missing or does not decode from one that really holds the default
// values.
std::pair<VeskConfig, bool> loadConfigFromFile(const std::string& path) {
  auto decoded = decodeConfigFile(path);
  if (!decoded) return {defaultConfig(), false};
  return {normalizeConfigValues(std::move(*decoded)), true};
}

// The note function runs inside load, under the cache's lock, so it must not load through this
// cache itself. It gets the record before normalisation, which would have replaced the refused
// address.
ConfigFileCache& serviceConfigCache() {
  static ConfigFileCache cache(ConfigFileCache::kRecheckEvery, noteRefusedMatchDNS);
  return cache;
}

std::shared_ptr<const VeskConfig> loadServiceConfigShared() { return serviceConfigCache().load(serviceConfigPath()); }

// Copies the whole record, rule lists included; loadServiceConfigShared avoids that.
VeskConfig loadServiceConfig() { return *loadServiceConfigShared(); }

Status saveServiceConfig(const VeskConfig& config) {
  auto bytes = encodeConfigFile(config);
  if (!bytes) return fail(bytes.error());
  return replaceSettingsFile(serviceConfigPath(), *bytes, configFileRules(writeServiceLogLine));
}

// The user file is written only when the machine-wide one fails, and the caller still gets that
// failure even if the fallback succeeds.
Status saveConfig(const VeskConfig& config) {
  auto bytes = encodeConfigFile(config);
  if (!bytes) return fail(bytes.error());
  Status machineWide = replaceSettingsFile(serviceConfigPath(), *bytes, configFileRules(writeAppLogLine));
  if (machineWide) return machineWide;
  (void)replaceSettingsFile(legacyUserConfigPath(), *bytes, configFileRules(writeAppLogLine));
  return machineWide;
}

std::optional<VeskConfig> pendingUserConfig() {
  const std::string userPath = legacyUserConfigPath();
  auto [user, userRead] = loadConfigFromFile(userPath);
  if (!userRead) return std::nullopt;
  const std::string machinePath = serviceConfigPath();
  auto [machine, machineRead] = loadConfigFromFile(machinePath);
  // With no readable machine-wide file there is nothing to compare, so the user copy is returned
  // whatever its time.
  if (!machineRead) return user;
  const auto userAt = modifiedAt(userPath), machineAt = modifiedAt(machinePath);
  // The user copy must be strictly newer: equal times, or a time that cannot be read, mean nothing
  // is pending.
  if (!userAt || !machineAt || *userAt <= *machineAt) return std::nullopt;
  // Both records are normalised, so a difference such as blanks around the gateway does not count
  // as a change.
  if (user == machine) return std::nullopt;
  return user;
}

}  // namespace vk
