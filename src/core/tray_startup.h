// The tray autostart made at installation: a per-build copy of the executable under Program
// Files and the machine-wide Run value that starts it unelevated with --tray at every log-on.
#pragma once

#include <functional>
#include <string>

#include "base/result.h"

namespace vk {

inline constexpr const char* kTrayRunKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr const char* kTrayRunValue = "Vardelkin";
inline constexpr std::size_t kMaxTrayCommandLineBytes = 260;

// "<build label before its first '-'>-<first 6 bytes of the SHA-256 as 12 hex digits>".
std::string trayBuildFolderName(std::string_view executableBytes);

using StoreTrayCommandLine = std::function<Status(const std::string& commandLine)>;

// Copies the source to <base>/<build folder>/Vardelkin.exe unless an equal copy is there, then
// stores "\"<copy>\" --tray" (refused above 260 bytes, nothing stored).
Status installTrayAutostartFrom(const std::string& sourcePath, const std::string& baseFolder,
                                const StoreTrayCommandLine& store);
// From the running executable into Program Files\Vardelkin\desktop, stored as the Run value.
Status installTrayAutostart();
// The Run value writer (HKLM, 64-bit view, REG_SZ).
Status writeTrayRunValue(const std::string& commandLine);
// A missing key or value is no error. The desktop copies stay.
Status removeTrayAutostart();
// installTrayAutostart with its outcome in the service log.
bool configureInstalledTray();

}  // namespace vk
