// The one-shot service commands of the command line: exit code 0 on success, 1 on failure.
#pragma once

#include <functional>
#include <string>

#include "core/service_waits.h"
#include "systemdns/dns_proxy_listing.h"

namespace vk {

int installServiceCommand();
int uninstallServiceCommand();
int startServiceCommand();
int stopServiceCommand();
int updateServiceCommand();
int bootstrapServiceCommand();

// A command that ends the service (stop, removal, file update) ends a proxy the service keeps
// answering for a Windows DNS it could not give back, and leaves the PC on a dead DNS.
struct ServiceEndingCommand {
  std::string label;  // "Остановка службы"
  // The service's note on its kept proxy; empty when it keeps none or does not answer.
  std::function<std::string()> keptProxyNote;
  std::function<bool()> act;
  // What the Windows DNS lists of the proxy (127.0.0.1 or ::1), or that it could not be read.
  std::function<WindowsDNSOnProxy()> windowsDNSOnProxy;
  ServiceLogLine log;
};
// Warns before the action while the proxy is kept, and after it says whether the Windows DNS is
// left on the proxy; the exit code is the action's own.
int runServiceEndingCommand(const ServiceEndingCommand& command);

}  // namespace vk
