// The one-shot commands of the executable, tested in a fixed order: the first flag present on
// the command line runs, whatever its position, and no later one is looked at.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vk {

struct OneShotCommand {
  std::string_view flag;
  // Returns the process's exit code.
  std::function<int()> run;
};

// The flags in their order of precedence.
const std::vector<std::string_view>& oneShotFlags();

// Runs the first command whose flag is present; nothing when none is.
std::optional<int> dispatchOneShot(const std::vector<std::string>& args, const std::vector<OneShotCommand>& commands);

}  // namespace vk
