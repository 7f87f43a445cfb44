// The final path of a path whose end may not exist yet, over the backend's final path of an
// existing object.
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/environment.h"
#include "platform/files.h"

namespace vk::platform {

namespace fs = std::filesystem;

Result<std::string> finalPath(const std::string& path) {
  if (path.find('\0') != std::string::npos) return fail("invalid argument: path holds a NUL character");
  std::error_code ec;
  // Absolute as the system makes it: Windows takes ".." by text here, posix leaves it to the
  // lookup, which takes it after the link before it.
  fs::path existing = fs::absolute(toFsPath(nativeFolderPath(path)), ec);
  if (ec) return fail(Error(ec.message()).wrap(path));
  std::vector<fs::path> missing;
  for (;;) {
    auto there = pathExists(fromFsPath(existing));
    if (!there) return fail(there.error());
    if (*there) break;
    const fs::path parent = existing.parent_path();
    if (parent.empty() || parent == existing) return fail("The system cannot find the path specified.");
    if (existing.has_filename()) missing.push_back(existing.filename());
    existing = parent;
  }
  auto resolved = finalPathOfExisting(fromFsPath(existing));
  if (!resolved || missing.empty()) return resolved;
  // The missing rest holds no links, so ".." in it is only text, but it may step back to a
  // part that exists and holds one: that path is resolved again, once, as it has no ".." left.
  fs::path out = toFsPath(*resolved);
  bool stepsBack = false;
  for (auto part = missing.rbegin(); part != missing.rend(); ++part) {
    stepsBack = stepsBack || *part == "..";
    out /= *part;
  }
  out = out.lexically_normal();
  if (out.has_relative_path() && !out.has_filename()) out = out.parent_path();
  if (stepsBack) return finalPath(fromFsPath(out));
  return fromFsPath(out);
}

}  // namespace vk::platform
