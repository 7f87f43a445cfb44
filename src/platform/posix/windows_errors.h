// errno values as the texts Windows gives for the matching errors, so callers print the same
// messages on both backends.
#pragma once

#include <string>

namespace vk::platform::posix {

std::string windowsErrorText(int err);

}  // namespace vk::platform::posix
