// Paths as the system compares them: made absolute against the current folder, cleaned
// lexically, and compared without regard to case (as Windows names files).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

namespace vk {

// Separators normalised, dot segments resolved, no trailing separator (a root keeps its own).
std::filesystem::path cleanPath(const std::filesystem::path& p);

// The path made absolute and cleaned; nothing when it cannot be made absolute.
std::optional<std::filesystem::path> absoluteCleanPath(std::string_view path);

// Both made absolute and cleaned, equal without regard to case; false when either cannot be
// made absolute.
bool sameAbsolutePathFold(std::string_view a, std::string_view b);

}  // namespace vk
