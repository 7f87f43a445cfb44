#include "app/pending_roles.h"

#include <cstdio>
#include <string>

#include "core/service_info.h"

namespace vk {

int reportNotBuilt(std::string_view what) {
  const std::string line = "Vardelkin: " + std::string(what) + " is not available in this build yet\n";
  std::fputs(line.c_str(), stderr);
  return 1;
}

// The service API answering, else sc.exe knowing the service.
bool serviceInstalledForTray() { return queryServiceInfo().Installed; }

}  // namespace vk
