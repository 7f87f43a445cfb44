/*
 * Makes a path absolute and cleans it by its text alone, so nothing has to exist on disk and links
 * are not resolved.
 */
#include "core/clean_path.h"

#include <system_error>

#include "base/text.h"
#include "platform/files.h"

namespace vk {

namespace fs = std::filesystem;

fs::path cleanPath(const fs::path& p) {
  fs::path out = p.lexically_normal();
  // "C:\a\" normalises to a path with an empty file name, so its parent "C:\a" is taken; "C:\" has
  // no relative part and stays.
  if (out.has_relative_path() && !out.has_filename()) out = out.parent_path();
  return out;
}

std::optional<fs::path> absoluteCleanPath(std::string_view path) {
  std::error_code ec;
  fs::path abs = fs::absolute(platform::toFsPath(path), ec);
  if (ec) return std::nullopt;
  return cleanPath(abs);
}

bool sameAbsolutePathFold(std::string_view a, std::string_view b) {
  const auto absA = absoluteCleanPath(a);
  const auto absB = absoluteCleanPath(b);
  return absA && absB && equalFold(platform::fromFsPath(*absA), platform::fromFsPath(*absB));
}

}  // namespace vk
