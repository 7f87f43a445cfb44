// Replacing a settings file so that a reader sees either the old or the new content.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "platform/files.h"

namespace vk {

// Writes the content to ".settings-<random>.tmp" beside the target, flushes it to disk and
// replaces the target with write-through. The target is untouched on any failure before the
// replace, and no temporary file is ever left behind.
Status writeAtomicSettings(const std::string& path, std::string_view content);

enum class AtomicMove { replace, keepExisting };

// The same with the temporary file named tempPrefix + random digits + ".tmp". keepExisting
// never replaces: an existing target fails the move and stays as it was. The temporary file is
// created with `access`, which the target keeps after the move.
Status writeAtomicFile(const std::string& path, std::string_view content, std::string_view tempPrefix,
                       AtomicMove move = AtomicMove::replace,
                       platform::FileAccess access = platform::FileAccess::standard);

}  // namespace vk
