/*
 * Runs the service commands and turns their success into an exit code. Install, start and
 * bootstrap call their action directly; stop, removal and file update go through endService, which
 * adds the warnings about a kept DNS proxy around the action.
 */
#include "app/service_commands.h"

#include "core/command_line.h"
#include "core/service_install.h"
#include "dnsproxy/kept_proxy_stop.h"
#include "platform/http_client.h"

namespace vk {
namespace {

int exitCode(bool ok) { return ok ? 0 : 1; }

int endService(std::string label, std::function<bool(const ServiceInstallEnv&)> act) {
  const ServiceInstallEnv env = liveServiceInstallEnv();
  return runServiceEndingCommand({
      .label = std::move(label),
      .keptProxyNote =
          [] {
            auto http = platform::makeHTTPClient();
            return queryKeptProxyNote(*http, kKeptProxyQueryTimeout);
          },
      .act = [&env, &act] { return act(env); },
      .windowsDNSOnProxy = [] { return windowsDNSOnProxy(); },
      .log = env.log,
  });
}

}  // namespace

int runServiceEndingCommand(const ServiceEndingCommand& command) {
  // The note has to be fetched before the action, since a service that has ended can no longer
  // answer.
  const std::string note = command.keptProxyNote();
  // A command cannot ask, so it says what is at stake before it goes on as asked.
  if (!note.empty()) command.log(keptProxyServiceStopWarning(note));
  const bool ok = command.act();
  // The service's stop tries the exact restore once more; what it leaves is read from Windows.
  if (!ok || note.empty()) return exitCode(ok);
  const WindowsDNSOnProxy left = command.windowsDNSOnProxy();
  // An unreadable DNS setting is reported as such and not taken for a good one; nothing is logged
  // if the DNS was read and does not list the proxy.
  if (left.unread) {
    command.log(keptProxyServiceStopLeftText(command.label, left));
  } else if (left.mayList()) {
    command.log(keptProxyServiceStopResultText(command.label));
  }
  // The action succeeded if this line is reached, so the code is 0 even when the DNS is still on
  // the proxy.
  return exitCode(ok);
}

int installServiceCommand() { return exitCode(installServiceDirect(liveServiceInstallEnv())); }
int uninstallServiceCommand() { return endService("Удаление службы", uninstallServiceDirect); }
int startServiceCommand() { return exitCode(startServiceDirect(liveServiceInstallEnv())); }
int stopServiceCommand() {
  return endService("Остановка службы",
                    [](const ServiceInstallEnv& env) { return stopServiceDirectWithin(env, kServiceStopWait); });
}
int updateServiceCommand() { return endService("Обновление файла службы", updateServiceFileDirect); }
int bootstrapServiceCommand() {
  // The request comes from a second argument, such as "--bootstrap-request=x.json".
  return exitCode(bootstrapServiceDirect(liveServiceInstallEnv(), argValue("--bootstrap-request")));
}

}  // namespace vk
