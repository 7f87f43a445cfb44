// Typed registry values inside the registry document. Key paths begin with the hive (HKLM or
// HKEY_LOCAL_MACHINE, HKCU or HKEY_CURRENT_USER); key and value names compare without regard to
// ASCII case, as Windows does. The document's form:
//   {"keys": [{"path": "HKLM\\SOFTWARE\\...", "values": [{"name": "x", "type": "REG_SZ", "data": ...}]}]}
// with data a string (REG_SZ), a number (REG_DWORD, REG_QWORD), a list of strings (REG_MULTI_SZ)
// or lower-case hex digits (REG_BINARY).
#pragma once

#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace vk::winsim {

enum class RegType { sz, dword, qword, multiSz, binary };

struct RegValue {
  RegType type = RegType::sz;
  std::string text;                  // REG_SZ
  std::uint64_t number = 0;          // REG_DWORD (at most 0xFFFFFFFF), REG_QWORD
  std::vector<std::string> strings;  // REG_MULTI_SZ
  std::string bytes;                 // REG_BINARY, raw
};

std::string_view regTypeName(RegType type);
Result<RegType> regTypeFromName(std::string_view name);

// The value, or nothing when the key or the value is missing. A malformed entry fails.
Result<std::optional<RegValue>> getRegistryValue(const nlohmann::ordered_json& registry, std::string_view keyPath,
                                                 std::string_view valueName);
// Whether the key itself exists (with or without values).
Result<bool> hasRegistryKey(const nlohmann::ordered_json& registry, std::string_view keyPath);
// Creates the key when missing; replaces a value of the same name whatever its type.
Status setRegistryValue(nlohmann::ordered_json& registry, std::string_view keyPath, std::string_view valueName,
                        const RegValue& value);
// Removes the value; false when the key or the value was missing.
Result<bool> deleteRegistryValue(nlohmann::ordered_json& registry, std::string_view keyPath,
                                 std::string_view valueName);
// Creates the key (without values) when missing.
Status createRegistryKey(nlohmann::ordered_json& registry, std::string_view keyPath);
// Removes the key with its values and every key below it; false when none of them existed.
Result<bool> deleteRegistryKeyTree(nlohmann::ordered_json& registry, std::string_view keyPath);
// The names of the key's direct subkeys (first spelling kept, sorted without regard to case),
// or nothing when the key does not exist. A key exists when an entry names it or a key below it.
Result<std::optional<std::vector<std::string>>> listRegistrySubkeys(const nlohmann::ordered_json& registry,
                                                                    std::string_view keyPath);

}  // namespace vk::winsim
