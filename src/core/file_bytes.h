// Whole files read into memory by their size, bounded: the copies of the executable and the
// settings files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"

namespace vk {

// Executables stay far below this; anything larger is refused rather than read.
inline constexpr std::uintmax_t kMaxExecutableBytes = std::uintmax_t{512} << 20;

// The file's bytes; nothing when it does not exist. Other failures (a folder, a read error, a
// file above the bound) are errors.
Result<std::optional<std::string>> readFileBytesIfExists(const std::string& path,
                                                         std::uintmax_t maxBytes = kMaxExecutableBytes);
// The same, with a missing file as an error.
Result<std::string> readFileBytes(const std::string& path, std::uintmax_t maxBytes = kMaxExecutableBytes);

}  // namespace vk
