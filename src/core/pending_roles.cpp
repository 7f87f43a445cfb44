/*
 * Answers each command with a line on stderr and the exit code 1 through one shared helper; the
 * tray's question is the exception and is put to the service API.
 */
#include "core/pending_roles.h"

#include <cstdio>
#include <string>

#include "core/service_api_client.h"
#include "platform/http_client.h"

namespace vk {

// The text has to fit as the subject of the sentence, as in "Vardelkin: service start is not
// available in this build yet".
int reportNotBuilt(std::string_view what) {
  const std::string line = "Vardelkin: " + std::string(what) + " is not available in this build yet\n";
  std::fputs(line.c_str(), stderr);
  return 1;
}

int flushDNSCacheCommand() { return reportNotBuilt("the DNS cache flush"); }
int applyDownloadedUpdate() { return reportNotBuilt("the update helper"); }
int writeDNSPortConflictsJSONAndExit() { return reportNotBuilt("the port-53 conflict report"); }
int installServiceCommand() { return reportNotBuilt("service installation"); }
int uninstallServiceCommand() { return reportNotBuilt("service removal"); }
int startServiceCommand() { return reportNotBuilt("service start"); }
int stopServiceCommand() { return reportNotBuilt("service stop"); }
int updateServiceCommand() { return reportNotBuilt("the service file update"); }
int bootstrapServiceCommand() { return reportNotBuilt("the service bootstrap"); }
// The service API answering is proof enough; asking the service manager comes with the
// service control commands.
bool serviceInstalledForTray() {
  // Only the first half of the answer is used. False means that the API gave no good answer, which
  // includes a service that is stopped.
  auto http = platform::makeHTTPClient();
  return queryServiceAPIStatus(*http).first;
}
int runGUI() { return reportNotBuilt("the GUI"); }

}  // namespace vk
