// The record printed by --version-json as one compact JSON line.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace vk {

struct VersionInfo {
  bool OK = true;
  std::string App = "Vardelkin";
  std::string Build;
  std::string Mode;     // "service" or "gui"
  std::string ExePath;  // empty when the system cannot tell
  std::int64_t PID = 0;
  std::string Message;  // always empty, yet always written
};

// The record of this process. args are the arguments after the program path: any of them
// equal to "--service" without regard to case, as it stands (untrimmed), makes the mode
// "service".
VersionInfo currentVersionInfo(const std::vector<std::string>& args);

// The compact JSON line without its line feed; <, > and & are escaped.
std::string versionInfoJSON(const VersionInfo& info);

// Prints the line and a line feed to out, ignoring a write error, and returns: the caller ends
// the process with code 0.
void writeVersionJSONAndExit(std::FILE* out, const std::vector<std::string>& args);

}  // namespace vk
