// The two application folders and the files of the core that live in them. The per-user
// folder is created (with missing parents) on every call of its functions, and the path comes
// back even when that creation failed: the error surfaces at the file operation that follows.
// The machine-wide folder is never created by asking for a path: an unelevated process would
// own it. The elevated installation makes it (core/machine_folder.h), and the writers of its
// files create it when missing.
#pragma once

#include <string>

namespace vk {

inline constexpr const char* kServiceBinaryFileName = "VardelkinService.exe";
inline constexpr const char* kServiceLogFileName = "service.log";

// ProgramData (else "C:\ProgramData") joined with "Vardelkin"; not created.
std::string programDataDir();
// LOCALAPPDATA (else the temporary folder) joined with "Vardelkin".
std::string appDataDir();

std::string guiSettingsPath();
std::string firstStartRequestPath();
std::string legacyUserConfigPath();
std::string appLogPath();
std::string serviceBinaryPath();
std::string serviceLogPath();
std::string appRoutesJournalPath();
// The DNS proxy's own host routes, kept across a crash.
std::string dnsProxyRoutesJournalPath();

}  // namespace vk
