// Windows path rules as plain text work, the same on every build: the service compares the
// image paths Windows reports with the tracked entries, so a Linux build must read "C:\A\b.exe"
// exactly as Windows does. Both separators count; the volume is a drive ("C:") or a UNC share
// ("\\host\share").
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace vk::winpath {

// The length of the leading volume name: 2 for "C:", the whole "\\host\share" for UNC, else 0.
std::size_t volumeNameLength(std::string_view path);

// A drive followed by a separator, or a UNC path.
bool isAbsolute(std::string_view path);

// The shortest equivalent path by lexical rules: separators become "\" and collapse, "." goes,
// ".." removes the element before it (never the volume or the root); "" becomes ".".
std::string clean(std::string_view path);

// The last element, after trailing separators and the volume are dropped: "." for "", "\" for
// a path of separators only.
std::string base(std::string_view path);

// The path made absolute against the current directory, then cleaned. A root-relative path
// ("\x") takes the directory's volume, a drive-relative one ("D:x") the directory when it lies
// on that drive, else the drive's root. Nothing when the directory is needed and not absolute.
std::optional<std::string> makeAbsolute(std::string_view path, std::string_view currentDirectory);

}  // namespace vk::winpath
