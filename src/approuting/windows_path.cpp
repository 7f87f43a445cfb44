/*
 * Takes Windows paths apart and rebuilds them as text, without asking the file system.
 * volumeNameLength finds the drive or share, and the other functions handle the rest separately,
 * so ".." cannot climb out of a volume. makeAbsolute joins a path with the current directory when
 * it has to, and leaves the doubled separators and dots of that join to clean.
 */
#include "approuting/windows_path.h"

#include "base/text.h"

namespace vk::winpath {
namespace {

bool isSlash(char c) { return c == '\\' || c == '/'; }

bool isDriveLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::string fromSlash(std::string s) {
  for (char& c : s) {
    if (c == '/') c = '\\';
  }
  return s;
}

}  // namespace

std::size_t volumeNameLength(std::string_view path) {
  if (path.size() < 2) return 0;
  if (path[1] == ':' && isDriveLetter(path[0])) return 2;
  const std::size_t l = path.size();
  // \\host\share: neither part empty, the host not starting with "."
  if (l >= 5 && isSlash(path[0]) && isSlash(path[1]) && !isSlash(path[2]) && path[2] != '.') {
    for (std::size_t n = 3; n < l - 1; ++n) {
      if (!isSlash(path[n])) continue;
      ++n;
      if (isSlash(path[n]) || path[n] == '.') return 0;
      while (n < l && !isSlash(path[n])) ++n;
      return n;
    }
  }
  return 0;
}

bool isAbsolute(std::string_view path) {
  const std::size_t volume = volumeNameLength(path);
  if (volume == 0) return false;
  // A volume has at least two characters, so both can be read here.
  if (isSlash(path[0]) && isSlash(path[1])) return true;
  return path.size() > volume && isSlash(path[volume]);
}

std::string clean(std::string_view original) {
  const std::size_t volumeLength = volumeNameLength(original);
  const std::string_view volume = original.substr(0, volumeLength);
  const std::string_view path = original.substr(volumeLength);
  if (path.empty()) {
    // A bare UNC share stays as it is; a bare drive means its current directory.
    if (volumeLength > 1 && isSlash(original[0]) && isSlash(original[1])) return fromSlash(std::string(original));
    return std::string(original) + ".";
  }
  const bool rooted = isSlash(path[0]);
  const std::size_t n = path.size();
  std::string out;
  std::size_t r = 0;
  std::size_t dotdot = 0;  // where ".." can no longer remove anything
  // The root separator lies below dotdot from the start, so ".." never removes it.
  if (rooted) {
    out += '\\';
    r = dotdot = 1;
  }
  while (r < n) {
    if (isSlash(path[r])) {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || isSlash(path[r + 1]))) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || isSlash(path[r + 2]))) {
      // Reading the second dot stayed in range, because a single dot at the very end is taken by
      // the branch above.
      r += 2;
      // Drops the last element with the separator before it: \Apps\x becomes \Apps, and \Apps
      // becomes the bare root.
      if (out.size() > dotdot) {
        out.pop_back();
        while (out.size() > dotdot && out.back() != '\\') out.pop_back();
        if (out.size() > dotdot && out.back() == '\\') out.pop_back();
      } else if (!rooted) {
        // A relative path keeps the ".." it cannot resolve: a\..\..\b becomes ..\b. Moving dotdot
        // behind it keeps a later ".." from cancelling it.
        if (!out.empty()) out += '\\';
        out += "..";
        dotdot = out.size();
      }
    } else {
      // The separator is written before an element, not after it, so out ends in one only while it
      // is the bare root.
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '\\';
      while (r < n && !isSlash(path[r])) out += path[r++];
    }
  }
  if (out.empty()) out = ".";
  // The elements hold no separators, so this changes only a share written with "/".
  return fromSlash(std::string(volume) + out);
}

std::string base(std::string_view path) {
  // Tested first, because an empty rest further down means separators or a volume only, which
  // gives "\".
  if (path.empty()) return ".";
  while (!path.empty() && isSlash(path.back())) path.remove_suffix(1);
  path.remove_prefix(volumeNameLength(path));
  const std::size_t slash = path.find_last_of("\\/");
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  if (path.empty()) return "\\";
  return std::string(path);
}

std::optional<std::string> makeAbsolute(std::string_view path, std::string_view currentDirectory) {
  if (isAbsolute(path)) return clean(path);
  if (!isAbsolute(currentDirectory)) return std::nullopt;
  // A share is absolute and has returned above, so a volume found here is a drive.
  const std::size_t volumeLength = volumeNameLength(path);
  if (volumeLength > 0) {
    // "D:x": relative to the current directory of that drive, which is known only for ours.
    const std::string_view rest = path.substr(volumeLength);
    const std::size_t ours = volumeNameLength(currentDirectory);
    if (equalFold(path.substr(0, volumeLength), currentDirectory.substr(0, ours))) {
      return clean(std::string(currentDirectory) + "\\" + std::string(rest));
    }
    return clean(std::string(path.substr(0, volumeLength)) + "\\" + std::string(rest));
  }
  if (!path.empty() && isSlash(path[0])) {
    return clean(std::string(currentDirectory.substr(0, volumeNameLength(currentDirectory))) + std::string(path));
  }
  return clean(std::string(currentDirectory) + "\\" + std::string(path));
}

}  // namespace vk::winpath
