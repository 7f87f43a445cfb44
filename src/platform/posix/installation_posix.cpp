// The installation's system facilities on the simulated machine.
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <nlohmann/json.hpp>

#include "platform/environment.h"
#include "platform/installation.h"
#include "winsim/registry.h"
#include "winsim/state.h"

namespace vk::platform {

Result<std::string> programFilesDir() {
  auto dir = winsim::stateDirFromEnv();
  if (!dir) return fail(dir.error());
  return winsim::Machine::at(*dir).hostPath("C:\\Program Files");
}

Status deleteRegistryValueIfPresent(RegistryHive hive, const std::string& keyPath, const std::string& valueName) {
  auto machine = winsim::Machine::openFromEnv();
  if (!machine) return fail(machine.error());
  const std::string key = std::string(hive == RegistryHive::LocalMachine ? "HKLM\\" : "HKCU\\") + keyPath;
  return machine->withState(winsim::Doc::registry, [&](nlohmann::ordered_json& doc) -> Status {
    auto removed = winsim::deleteRegistryValue(doc, key, valueName);
    if (!removed) return fail(removed.error());
    return {};
  });
}

// The simulation keeps no access lists.
Status protectMachineFolder(const std::string&, const std::vector<std::string>&) { return {}; }

Status markExecutable(const std::string& path) {
  if (::chmod(path.c_str(), 0755) != 0) return fail("chmod " + path + ": " + std::strerror(errno));
  return {};
}

}  // namespace vk::platform
