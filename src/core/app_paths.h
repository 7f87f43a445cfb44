// The two application folders and the files of the core that live in them. Each function
// creates its folder (and missing parents) on every call and returns the path even when that
// creation failed: the error surfaces at the file operation that follows.
#pragma once

#include <string>

namespace vk {

// ProgramData (else "C:\ProgramData") joined with "Vardelkin".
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

}  // namespace vk
