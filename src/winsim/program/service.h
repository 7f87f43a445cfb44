// The "service" verbs of the winsim program.
#pragma once

#include <string>
#include <vector>

namespace vk::winsim {

// args: the words after "service".
int serviceCommand(const std::vector<std::string>& args);

}  // namespace vk::winsim
