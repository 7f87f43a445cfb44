// Who owns a file. Files that a LocalSystem service hands to a system program (a registry file
// for reg.exe) must come from an administrator: any user may create files in the machine-wide
// folder, and the owner of a file may change it at will.
#pragma once

#include <string>

#include "base/result.h"

namespace vk::platform {

// True when the owner of the file or folder is LocalSystem or the Administrators group.
// Windows: the owner in the file's security descriptor. posix: the simulated machine's
// LocalSystem and Administrators are the account the machine runs under (and root); a file of
// any other account is a plain user's. A file that cannot be read is an error.
Result<bool> fileOwnedBySystemOrAdministrators(const std::string& path);

}  // namespace vk::platform
