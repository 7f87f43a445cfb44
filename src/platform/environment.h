// The process environment, known folders and local time.
#pragma once

#include <chrono>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vk::platform {

// The variable's value, or nothing when unset. Posix: ProgramData and LOCALAPPDATA, which every
// Windows process has, read as the simulated machine's folders when this process has none.
std::optional<std::string> getEnv(const std::string& name);
// Sets or removes a variable of this process (children inherit it).
Status setEnv(const std::string& name, const std::string& value);
Status unsetEnv(const std::string& name);
// The Windows folder as the system names it (GetSystemWindowsDirectory), whatever the WINDIR
// variable says or whether it is set. Posix: the simulated machine's C:\Windows.
Result<std::string> systemWindowsFolder();
// The temporary folder (GetTempPath without the trailing separator; posix: TMPDIR or /tmp).
std::string tempDir();
// The full path of the running executable.
Result<std::string> executablePath();
// The arguments after the program path, as UTF-8.
std::vector<std::string> commandLineArgs(int argc, char** argv);
// Broken-down local time of an instant.
std::tm localCalendar(std::chrono::system_clock::time_point t);
// The local zone's offset from UTC at an instant, in seconds east.
long localUTCOffsetSeconds(std::chrono::system_clock::time_point t);
// Where a folder that Windows names by its full path (for example "C:\\ProgramData") lies in
// this backend's file system: unchanged on Windows, inside the simulated machine on posix.
std::string nativeFolderPath(std::string_view windowsPath);
// Joins two path segments with the platform separator and cleans the result (separators
// normalised, no trailing separator).
std::string joinPath(const std::string& a, const std::string& b);

}  // namespace vk::platform
