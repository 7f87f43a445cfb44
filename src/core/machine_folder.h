// The protection of the machine-wide folder, set by the elevated installation and at every
// update of the service's copy: the service (LocalSystem) runs the executable there and acts on
// the files, so only the system and administrators may have put anything in it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/installation.h"

namespace vk {

enum class MachineEntryAction { adopt, remove };

// What becomes of one entry. A link goes. An entry the system owns stays. Of the others, only
// the files that the unelevated GUI or an elevated command may have made under a user's own
// account stay (the configuration in userWritableFiles, the service log and its companions);
// everything else goes: a library or program planted beside the executable, a redirection
// folder, a journal or backup the service would trust.
MachineEntryAction machineFolderEntryAction(const platform::MachineFolderEntry& entry,
                                            const std::vector<std::string>& userWritableFiles);

// Locks the folder down (made when missing), removes what the system did not put there and
// makes Administrators the owner of the rest; the files of userWritableFiles stay writable for
// Users. Each removal is logged; the first failure stops it and is returned.
Status secureMachineFolder(const std::string& folder, const std::vector<std::string>& userWritableFiles,
                           const std::function<void(const std::string&)>& log);

}  // namespace vk
