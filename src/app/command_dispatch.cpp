/*
 * Pairs each handler with its flag in a list whose order is the precedence, then searches that
 * list against the arguments.
 */
#include "app/command_dispatch.h"

#include <utility>

#include "core/command_line.h"

namespace vk {

std::vector<OneShotCommand> oneShotCommandTable(OneShotHandlers h) {
  return {
      {"--flush-dns-cache", std::move(h.flushDNSCache)},
      {"--apply-update", std::move(h.applyUpdate)},
      {"--version-json", std::move(h.versionJSON)},
      {"--dns-conflicts-json", std::move(h.dnsConflictsJSON)},
      {"--service", std::move(h.service)},
      {"--install-service", std::move(h.installService)},
      {"--uninstall-service", std::move(h.uninstallService)},
      {"--start-service", std::move(h.startService)},
      {"--stop-service", std::move(h.stopService)},
      {"--update-service", std::move(h.updateService)},
      {"--bootstrap-service", std::move(h.bootstrapService)},
  };
}

// The outer loop runs over the commands and not the arguments, which is what makes table order
// win: "--service --flush-dns-cache" finds the flush. The result points into commands, so that
// vector must outlive it.
const OneShotCommand* findOneShot(const std::vector<std::string>& args, const std::vector<OneShotCommand>& commands) {
  for (const OneShotCommand& command : commands) {
    if (hasArgIn(args, command.flag)) return &command;
  }
  return nullptr;
}

}  // namespace vk
