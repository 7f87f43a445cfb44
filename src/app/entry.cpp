/*
 * Chooses what the process does: a one-shot command if its flag is present, otherwise the GUI. The
 * command table is built first and searched with the stored command line, so that must be set
 * before runProcess is called. The handler's result becomes the exit code.
 */
#include "app/entry.h"

#include <cstdio>

#include "app/command_dispatch.h"
#include "app/pending_roles.h"
#include "app/service_commands.h"
#include "core/command_line.h"
#include "core/service_api_client.h"
#include "core/version_info.h"
#include "platform/console.h"
#include "platform/http_client.h"
#include "platform/process.h"
#include "platform/session.h"
#include "service/service_mode.h"
#include "systemdns/dns_cache_control.h"
#include "systemdns/dns_conflict_report.h"
#include "update/update_helper.h"

namespace vk {
namespace {

std::vector<OneShotCommand> oneShotCommands() {
  return oneShotCommandTable({
      .flushDNSCache =
          [] {
            // The runner is made inside the handler, so building the table on each start creates
            // no platform objects for commands that do not run.
            auto runner = platform::makeProcessRunner();
            return flushDNSCacheCommand(platform::isUserAnAdmin(), *runner);
          },
      .applyUpdate = [] { return applyDownloadedUpdate(commandLineArgs(), PlatformUpdateHelperSystem()); },
      .versionJSON =
          [] {
            writeVersionJSONAndExit(stdout, commandLineArgs());
            return 0;
          },
      .dnsConflictsJSON =
          [] {
            // Both objects are locals of the handler and live until the report is written.
            auto http = platform::makeHTTPClient();
            auto runner = platform::makeProcessRunner();
            writeDNSPortConflictsJSON(stdout, *http, {.runner = *runner}, serviceAPIBaseURL());
            return 0;
          },
      .service = [] { return runServiceMode(); },
      .installService = [] { return installServiceCommand(); },
      .uninstallService = [] { return uninstallServiceCommand(); },
      .startService = [] { return startServiceCommand(); },
      .stopService = [] { return stopServiceCommand(); },
      .updateService = [] { return updateServiceCommand(); },
      .bootstrapService = [] { return bootstrapServiceCommand(); },
  });
}

}  // namespace

int runProcess() {
  // The table is kept in a local because command points into it until the handler has run.
  const std::vector<OneShotCommand> commands = oneShotCommands();
  const OneShotCommand* command = findOneShot(commandLineArgs(), commands);
  // A command and the service print where a console started them; the window needs none.
  if (command != nullptr) platform::attachParentConsole();
  // Binary mode has to be set before a handler writes: in text mode Windows would turn each "\n"
  // of the JSON output into "\r\n".
  platform::setStdoutBinary();
  if (command != nullptr) return command->run();
  // An autostart at log-on does nothing on a machine without the service: no window, no
  // tray icon, no single-instance object.
  if (hasArg("--tray") && !serviceInstalledForTray()) return 0;
  return runGUI();
}

}  // namespace vk
