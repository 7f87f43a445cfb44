// The registry of the simulated machine.
#include <nlohmann/json.hpp>

#include "platform/registry.h"
#include "winsim/registry.h"
#include "winsim/state.h"

namespace vk::platform {
namespace {

std::string fullKey(RegistryHive hive, const std::string& keyPath) {
  return std::string(hive == RegistryHive::LocalMachine ? "HKLM\\" : "HKCU\\") + keyPath;
}

}  // namespace

Result<std::string> readRegistryString(RegistryHive hive, const std::string& keyPath, const std::string& valueName) {
  auto machine = winsim::Machine::openFromEnv();
  if (!machine) return fail(machine.error());
  auto doc = machine->readState(winsim::Doc::registry);
  if (!doc) return fail(doc.error());
  auto value = winsim::getRegistryValue(*doc, fullKey(hive, keyPath), valueName);
  if (!value) return fail(value.error());
  if (!*value) return fail("The system cannot find the file specified.");
  if ((*value)->type != winsim::RegType::sz) return fail("registry value " + valueName + " is not a string");
  return (*value)->text;
}

Status writeRegistryString(RegistryHive hive, const std::string& keyPath, const std::string& valueName,
                           const std::string& value) {
  auto machine = winsim::Machine::openFromEnv();
  if (!machine) return fail(machine.error());
  return machine->withState(winsim::Doc::registry, [&](nlohmann::ordered_json& doc) {
    return winsim::setRegistryValue(doc, fullKey(hive, keyPath), valueName,
                                    winsim::RegValue{.type = winsim::RegType::sz, .text = value});
  });
}

}  // namespace vk::platform
