// The Windows service's state and start mode in the window's words. Both trim the input and
// compare it without regard to case; a word they do not know comes back as it was given.
#pragma once

#include <string>
#include <string_view>

namespace vk {

std::string localizedServiceState(std::string_view state);
std::string localizedServiceStartMode(std::string_view mode);

}  // namespace vk
