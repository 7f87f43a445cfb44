// What the service installation needs of the system beyond the service manager: the Program
// Files folder, removing an autostart value, and locking down the machine-wide folder.
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "platform/registry.h"

namespace vk::platform {

// FOLDERID_ProgramFiles for the current user's token (posix: the simulated C:\Program Files).
Result<std::string> programFilesDir();

// Deletes the value; a missing key or value is no error.
Status deleteRegistryValueIfPresent(RegistryHive hive, const std::string& keyPath, const std::string& valueName);

// The service (LocalSystem) runs an executable from the machine-wide folder and acts on its
// files, while the folder may have been made by the unelevated GUI with the inherited right of
// every user to create files there. This replaces its access list with a protected one:
// SYSTEM and Administrators full control, Users read and execute, and Users modify on the
// named files of the folder that exist (those the GUI writes). posix: nothing to do.
Status protectMachineFolder(const std::string& folder, const std::vector<std::string>& userWritableFiles);

// posix: sets the execute bits a copied executable needs; win32: nothing to do.
Status markExecutable(const std::string& path);

}  // namespace vk::platform
