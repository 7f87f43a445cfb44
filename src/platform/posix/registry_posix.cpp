// The registry of the simulated machine.
#include <nlohmann/json.hpp>

#include "base/text.h"
#include "platform/registry.h"
#include "winsim/network_model.h"
#include "winsim/registry.h"
#include "winsim/state.h"

namespace vk::platform {
namespace {

// Reads, writes and lists registry entries of the machine the environment names, opening it anew
// on every call so that nothing is kept between calls. Hive and path are joined into one key, for
// example HKLM\SOFTWARE, before the state is consulted. Queries for the TCP/IP keys of network
// interfaces are answered from the network document; writes and listings go to the registry
// document.
std::string fullKey(RegistryHive hive, const std::string& keyPath) {
  return std::string(hive == RegistryHive::LocalMachine ? "HKLM\\" : "HKCU\\") + keyPath;
}

}  // namespace

// Turns the query's empty result into an error, for callers that need the value to be there.
Result<std::string> readRegistryString(RegistryHive hive, const std::string& keyPath, const std::string& valueName) {
  auto value = queryRegistryString(hive, keyPath, valueName);
  if (!value) return fail(value.error());
  if (!*value) return fail("The system cannot find the file specified.");
  return std::move(**value);
}

// A missing key is an error, while a key without the value gives an empty optional, so callers can
// tell the two apart.
Result<std::optional<std::string>> queryRegistryString(RegistryHive hive, const std::string& keyPath,
                                                       const std::string& valueName) {
  auto machine = winsim::Machine::openFromEnv();
  if (!machine) return fail(machine.error());
  const std::string key = fullKey(hive, keyPath);
  // The interfaces' TCP/IP keys are the network model's, not stored registry entries.
  if (auto tcpip = winsim::simTcpipInterfaceKeyPath(key)) {
    auto network = machine->readState(winsim::Doc::network);
    if (!network) return fail(network.error());
    auto adapters = winsim::simAdapters(*network);
    if (!adapters) return fail(adapters.error());
    auto found = winsim::simTcpipNameServer(*adapters, *tcpip);
    if (!found) return fail(registryKeyNotFound);
    // The interface was looked up first, so an unknown one fails as a missing key whatever the
    // value name. NameServer, in any letter case, is the one value these keys offer.
    if (!equalFold(valueName, "NameServer")) return std::optional<std::string>();
    return *found;
  }
  auto doc = machine->readState(winsim::Doc::registry);
  if (!doc) return fail(doc.error());
  // Checked separately because an empty result from the value lookup is reported as a missing
  // value, not a missing key.
  auto exists = winsim::hasRegistryKey(*doc, key);
  if (!exists) return fail(exists.error());
  if (!*exists) return fail(registryKeyNotFound);
  auto value = winsim::getRegistryValue(*doc, key, valueName);
  if (!value) return fail(value.error());
  if (!*value) return std::optional<std::string>();
  if ((*value)->type != winsim::RegType::sz) return fail("registry value " + valueName + " is not a string");
  return std::optional<std::string>((*value)->text);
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

Result<std::vector<std::string>> listRegistrySubkeys(RegistryHive hive, const std::string& keyPath) {
  auto machine = winsim::Machine::openFromEnv();
  if (!machine) return fail(machine.error());
  auto doc = machine->readState(winsim::Doc::registry);
  if (!doc) return fail(doc.error());
  auto names = winsim::listRegistrySubkeys(*doc, fullKey(hive, keyPath));
  if (!names) return fail(names.error());
  // No list at all means the key could not be opened; an empty list is a success.
  if (!*names) return fail(registryKeyOpenFailed);
  return std::move(**names);
}

}  // namespace vk::platform
