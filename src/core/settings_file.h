// Settings files that the system reads and writes back (the configuration, the first-start
// request, the GUI settings). A file that is there but cannot be used (it cannot be read, it is
// over its bound, or its reader refuses it) is never written over: before a fresh record takes
// its place it is moved aside as "<name>.broken-<UTC time>" beside it, with a log line, so what
// the user had stays on disk.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/result.h"
#include "platform/files.h"

namespace vk {

struct SettingsFileRules {
  std::size_t maxBytes = 0;
  // The file's own reader: an error when the bytes hold no record it can load.
  std::function<Status(std::string_view bytes)> decodes;
  // Where the set-aside line goes (the service log or the GUI log); null: nowhere.
  void (*log)(const std::string& message) = nullptr;
};

// A reader that hands back Result<record> as the rules' decoder.
template <class Reader>
std::function<Status(std::string_view)> decodesWith(Reader reader) {
  return [reader](std::string_view bytes) -> Status {
    auto decoded = reader(bytes);
    if (!decoded) return fail(decoded.error());
    return {};
  };
}

// Moves the file aside unless it is missing, or readable (readFileBytesIfExists within the
// rules' bound) and accepted by the rules' decoder.
// The new name never replaces an earlier set-aside file. An error when the file must go but
// cannot: a folder in its place, or a failed move.
Status setAsideUnusableSettingsFile(const std::string& path, const SettingsFileRules& rules,
                                    const Clock& clock = systemClock());

// The file replaced atomically with the content, after an unusable file there was set aside;
// when that fails nothing is written.
Status replaceSettingsFile(const std::string& path, std::string_view content, const SettingsFileRules& rules,
                           platform::FileAccess access = platform::FileAccess::standard);

}  // namespace vk
