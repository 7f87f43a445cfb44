#include "app/service_commands.h"

#include "core/command_line.h"
#include "core/service_install.h"

namespace vk {
namespace {

int exitCode(bool ok) { return ok ? 0 : 1; }

}  // namespace

int installServiceCommand() { return exitCode(installServiceDirect(liveServiceInstallEnv())); }
int uninstallServiceCommand() { return exitCode(uninstallServiceDirect(liveServiceInstallEnv())); }
int startServiceCommand() { return exitCode(startServiceDirect(liveServiceInstallEnv())); }
int stopServiceCommand() { return exitCode(stopServiceDirectWithin(liveServiceInstallEnv(), kServiceStopWait)); }
int updateServiceCommand() { return exitCode(updateServiceFileDirect(liveServiceInstallEnv())); }
int bootstrapServiceCommand() {
  return exitCode(bootstrapServiceDirect(liveServiceInstallEnv(), argValue("--bootstrap-request")));
}

}  // namespace vk
