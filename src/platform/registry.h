// Registry values under HKLM and HKCU, always in the 64-bit view.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace vk::platform {

enum class RegistryHive { LocalMachine, CurrentUser };

// The REG_SZ (or REG_EXPAND_SZ, unexpanded) value; an error when the key cannot be opened or
// the value is missing or of another type.
Result<std::string> readRegistryString(RegistryHive hive, const std::string& keyPath, const std::string& valueName);
// ERROR_FILE_NOT_FOUND of opening a key.
inline const ErrorKind registryKeyNotFound{"The system cannot find the file specified."};

// The REG_SZ (or REG_EXPAND_SZ) value of an existing key; nothing when the key has no value of
// that name. A missing key fails with the identity registryKeyNotFound, a value of another type
// and any other failure with their own texts.
Result<std::optional<std::string>> queryRegistryString(RegistryHive hive, const std::string& keyPath,
                                                       const std::string& valueName);
// Creates the key when missing.
Status writeRegistryString(RegistryHive hive, const std::string& keyPath, const std::string& valueName,
                           const std::string& value);

// Any failure to open a key for reading (missing, or no right to it), unlike registryKeyNotFound
// for the missing key alone; the message is the system's.
inline const ErrorKind registryKeyOpenFailed{"The system cannot find the file specified."};

// Names of the key's direct subkeys, in the order the system lists them. A key that does not
// open fails with registryKeyOpenFailed; a failure while listing fails without it.
Result<std::vector<std::string>> listRegistrySubkeys(RegistryHive hive, const std::string& keyPath);

}  // namespace vk::platform
