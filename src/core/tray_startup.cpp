#include "core/tray_startup.h"

#include <span>

#include "base/encoding.h"
#include "base/format.h"
#include "core/atomic_file.h"
#include "core/build_info.h"
#include "core/file_bytes.h"
#include "core/service_log.h"
#include "platform/crypto.h"
#include "platform/environment.h"
#include "platform/installation.h"
#include "platform/registry.h"

namespace vk {

std::string trayBuildFolderName(std::string_view executableBytes) {
  const platform::SHA256Digest sum = platform::sha256(executableBytes);
  const std::string_view label = buildLabel.substr(0, buildLabel.find('-'));
  return sformat("%s-%s", label, hexEncode(std::span<const std::uint8_t>(sum.data(), 6)));
}

Status installTrayAutostartFrom(const std::string& sourcePath, const std::string& baseFolder,
                                const StoreTrayCommandLine& store) {
  auto source = readFileBytes(sourcePath);
  if (!source) return fail(source.error());
  const std::string target =
      platform::joinPath(platform::joinPath(baseFolder, trayBuildFolderName(*source)), "Vardelkin.exe");
  auto existing = readFileBytesIfExists(target);
  if (!existing) return fail(existing.error());
  if (!*existing || **existing != *source) {
    if (auto st = writeAtomicSettings(target, *source); !st) return st;
    if (auto st = platform::markExecutable(target); !st) return st;
  }
  const std::string commandLine = sformat("\"%s\" --tray", target);
  if (commandLine.size() > kMaxTrayCommandLineBytes) return fail("слишком длинный путь для автозапуска значка");
  return store(commandLine);
}

Status writeTrayRunValue(const std::string& commandLine) {
  return platform::writeRegistryString(platform::RegistryHive::LocalMachine, kTrayRunKey, kTrayRunValue, commandLine);
}

Status installTrayAutostart() {
  auto self = platform::executablePath();
  if (!self) return fail(self.error());
  auto programFiles = platform::programFilesDir();
  if (!programFiles) return fail(programFiles.error());
  const std::string base = platform::joinPath(platform::joinPath(*programFiles, "Vardelkin"), "desktop");
  return installTrayAutostartFrom(*self, base, writeTrayRunValue);
}

Status removeTrayAutostart() {
  return platform::deleteRegistryValueIfPresent(platform::RegistryHive::LocalMachine, kTrayRunKey, kTrayRunValue);
}

bool configureInstalledTray() {
  if (auto st = installTrayAutostart(); !st) {
    serviceLogf("tray autostart installation failed: %v", st.error());
    return false;
  }
  serviceLogf("Tray autostart registered for Windows logon (unelevated, separate desktop image)");
  return true;
}

}  // namespace vk
