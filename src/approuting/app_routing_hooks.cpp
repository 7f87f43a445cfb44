/*
 * Wraps route.exe in a callable that runs it hidden under the app route deadline.
 */
#include "approuting/app_routing_hooks.h"

namespace vk {

std::function<CommandRun(const std::vector<std::string>& args)> appRouteExe(platform::ProcessRunner& runner,
                                                                            const Clock& clock) {
  // Both captures are references: runner and clock must outlive the returned function.
  return [&runner, &clock](const std::vector<std::string>& args) {
    return runHiddenCommandWithTimeout(runner, kAppRouteCommandTimeout, "route.exe", args, clock);
  };
}

}  // namespace vk
