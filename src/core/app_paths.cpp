/*
 * Builds the locations of the application's files on request. Each function reads its environment
 * variable again, falls back when that is unset or blank, appends the application folder and,
 * where asked, a file name. No result is cached, so a changed variable shows on the next call.
 * Functions for the per-user folder also pass through a step that creates it.
 */
#include "core/app_paths.h"

#include <filesystem>
#include <system_error>

#include "base/text.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace vk {
namespace {

constexpr const char* kFolderName = "Vardelkin";

// A blank value counts as unset; any other text is used as it stands, untrimmed.
std::string baseFolder(const char* variable, std::string fallback) {
  const auto value = platform::getEnv(variable);
  if (value && !trimSpace(*value).empty()) return *value;
  return fallback;
}

std::string ensureFolder(std::string dir) {
  std::error_code ignored;
  // The overload with an error code reports a filesystem failure there instead of throwing, so the
  // path is still returned.
  std::filesystem::create_directories(platform::toFsPath(dir), ignored);
  return dir;
}

std::string inFolder(const std::string& dir, const char* name) { return platform::joinPath(dir, name); }

}  // namespace

std::string programDataDir() {
  return platform::joinPath(baseFolder("ProgramData", platform::nativeFolderPath("C:\\ProgramData")), kFolderName);
}

std::string appDataDir() {
  // The fallback is an argument, so the temporary folder is looked up even when LOCALAPPDATA is
  // set.
  return ensureFolder(platform::joinPath(baseFolder("LOCALAPPDATA", platform::tempDir()), kFolderName));
}

std::string guiSettingsPath() { return inFolder(appDataDir(), "gui-settings.json"); }
std::string firstStartRequestPath() { return inFolder(appDataDir(), "first-start-request.json"); }
std::string legacyUserConfigPath() { return inFolder(appDataDir(), "config.json"); }
std::string appLogPath() { return inFolder(appDataDir(), "Vardelkin.log"); }
std::string serviceBinaryPath() { return inFolder(programDataDir(), kServiceBinaryFileName); }
std::string serviceLogPath() { return inFolder(programDataDir(), kServiceLogFileName); }
std::string appRoutesJournalPath() { return inFolder(programDataDir(), "app_routes.json"); }
std::string dnsProxyRoutesJournalPath() { return inFolder(programDataDir(), "dns_proxy_routes.json"); }

}  // namespace vk
