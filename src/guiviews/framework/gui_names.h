// Names the GUI shell forms from the product and the build: the window title, the per-session
// single-instance objects and the process's taskbar identity.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vk {

inline constexpr std::string_view kProductName = "Vardelkin";
inline constexpr std::string_view kAppUserModelID = "Vardelkin.Desktop";
// Fixed when the program is built; empty leaves the objects' suffix empty.
inline constexpr std::string_view instanceTag = "";

// "Vardelkin " and the part of the label before its first "-" (the whole label without one).
std::string mainWindowTitle(std::string_view label);

// Trimmed; every character other than A-Z a-z 0-9 . _ - becomes one "_" (a byte that is no
// valid UTF-8 counts as one character); blank gives "unknown".
std::string sanitizeInstancePart(std::string_view text);

// Empty for a blank tag, else "_" and the sanitised tag.
std::string singleInstanceObjectSuffix(std::string_view tag = instanceTag);
std::string singleInstanceMutexName(std::uint32_t sessionID);
std::string singleInstanceEventName(std::uint32_t sessionID);

}  // namespace vk
