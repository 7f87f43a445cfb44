// What the service installation needs of the system beyond the service manager: the Program
// Files folder, removing an autostart value, and the protection of the machine-wide folder.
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

// The machine-wide folder holds the executable that the service (LocalSystem) runs and the files
// it acts on, yet an unelevated process may have made the folder, keeping as its owner the
// right to change the access list, or planted a library beside the executable. The elevated
// installation locks the folder down, lists it, removes what the system did not put there and
// adopts the rest (core/machine_folder.h decides which is which).

// One entry of the machine-wide folder.
struct MachineFolderEntry {
  std::string name;
  bool directory = false;
  // A junction, a symbolic link, or a file with more than one name: the system makes none
  // there, and acting through one would reach a file elsewhere.
  bool link = false;
  // Owned by SYSTEM, Administrators or TrustedInstaller. posix: the simulation keeps no owners,
  // so every entry reads as the system's.
  bool systemOwned = false;
};

// Creates the folder when missing, after removing anything else at its path (a link, a file).
// Administrators become its owner and its access list is replaced with a protected one: SYSTEM
// and Administrators full control, Users read and execute, so that from then on only they add
// files to it. posix: the folder is made; the simulation keeps no access lists.
Status lockDownMachineFolder(const std::string& folder);

// The folder's entries, no link followed.
Result<std::vector<MachineFolderEntry>> listMachineFolder(const std::string& folder);

// Deletes the entry: a link itself (never what it leads to), a folder with all it holds.
Status removeMachineFolderEntry(const std::string& folder, const std::string& name);

// Administrators become the owner of the entry and of all it holds, with the folder's protected
// access list; userWritable: Users may also modify the file. Links inside a folder entry are
// removed, not followed; the entry itself being a link fails.
Status adoptMachineFolderEntry(const std::string& folder, const std::string& name, bool userWritable);

// posix: sets the execute bits a copied executable needs; win32: nothing to do.
Status markExecutable(const std::string& path);

}  // namespace vk::platform
