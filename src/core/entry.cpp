#include "core/entry.h"

#include <cstdio>

#include "core/command_dispatch.h"
#include "core/command_line.h"
#include "core/pending_roles.h"
#include "core/service_commands.h"
#include "core/service/service_mode.h"
#include "core/version_info.h"
#include "platform/session.h"

namespace vk {
namespace {

// Without administrator rights the flush is not even tried.
constexpr int kExitNotAdministrator = 5;

std::vector<OneShotCommand> oneShotCommands() {
  return {
      {"--flush-dns-cache", [] { return platform::isUserAnAdmin() ? flushDNSCacheCommand() : kExitNotAdministrator; }},
      {"--apply-update", [] { return applyDownloadedUpdate(); }},
      {"--version-json",
       [] {
         writeVersionJSONAndExit(stdout, commandLineArgs());
         return 0;
       }},
      {"--dns-conflicts-json", [] { return writeDNSPortConflictsJSONAndExit(); }},
      {"--service", [] { return runServiceMode(); }},
      {"--install-service", [] { return installServiceCommand(); }},
      {"--uninstall-service", [] { return uninstallServiceCommand(); }},
      {"--start-service", [] { return startServiceCommand(); }},
      {"--stop-service", [] { return stopServiceCommand(); }},
      {"--update-service", [] { return updateServiceCommand(); }},
      {"--bootstrap-service", [] { return bootstrapServiceCommand(); }},
  };
}

}  // namespace

int runProcess() {
  platform::setStdoutBinary();
  if (auto code = dispatchOneShot(commandLineArgs(), oneShotCommands())) return *code;
  // An autostart at log-on does nothing on a machine without the service: no window, no
  // tray icon, no single-instance object.
  if (hasArg("--tray") && !serviceInstalledForTray()) return 0;
  return runGUI();
}

}  // namespace vk
