// Reading what the program's PowerShell scripts print.
#pragma once

#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vk {

inline const ErrorKind errPowerShellNoData{"PowerShell не вернул данные"};

// Script output is capped by the runner; this bounds what a single decode builds.
inline constexpr std::size_t kPowerShellJSONLimit = 16u << 20;

// Surrounding white space and a UTF-8 byte-order mark are dropped; nothing left, or the bare
// text null, fails with errPowerShellNoData; otherwise the one JSON value of the output, or
// the decoder's error.
Result<JSON> decodePowerShellJSON(std::string_view output);

}  // namespace vk
