/*
 * Chooses at most one command for a start of the program: the caller's table is walked in order
 * and hasArgIn searches all arguments for each flag.
 */
#include "core/command_dispatch.h"

#include "core/command_line.h"

namespace vk {

const std::vector<std::string_view>& oneShotFlags() {
  static const std::vector<std::string_view> flags = {
      "--flush-dns-cache",   "--apply-update",      "--version-json",   "--dns-conflicts-json",
      "--service",           "--install-service",   "--uninstall-service", "--start-service",
      "--stop-service",      "--update-service",    "--bootstrap-service",
  };
  return flags;
}

std::optional<int> dispatchOneShot(const std::vector<std::string>& args, const std::vector<OneShotCommand>& commands) {
  for (const OneShotCommand& command : commands) {
    if (hasArgIn(args, command.flag)) return command.run();
  }
  // Kept apart from an exit code of 0, which means a command ran.
  return std::nullopt;
}

}  // namespace vk
