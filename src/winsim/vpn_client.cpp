/*
 * Installs a simulated VPN client by writing matching records into the network, registry, services
 * and processes documents, then a driver file on the host. The option values are turned into names
 * and paths that several of these records share, so the parts refer to each other consistently.
 * List entries are replaced by key rather than duplicated, which lets an install be repeated with
 * other options. The steps run in sequence and stop at the first failure, without undoing what
 * earlier steps did.
 */
#include "winsim/vpn_client.h"

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/ascii.h"
#include "winsim/registry.h"
#include "winsim/service_manager.h"

namespace vk::winsim {
namespace {

using json = nlohmann::ordered_json;

constexpr std::uint32_t kKernelDriver = 0x1;
constexpr std::uint32_t kOwnProcess = 0x10;

// The class entry, the registry service key and the service record all use this name, so it must
// be built in one place for them to match.
std::string driverService(const VPNClientOptions& o) { return "Neo_" + o.adapterName; }
std::string adapterDescription(const VPNClientOptions& o) { return "VPN Client Adapter - " + o.adapterName; }

json adapterRecord(const VPNClientOptions& o) {
  return json{
      {"guid", o.adapterGUID},
      {"ifIndex", o.ifIndex},
      {"alias", o.adapterName + " - VPN Client"},
      {"description", adapterDescription(o)},
      {"type", "ethernet"},
      {"ifType", 6},
      {"status", "Up"},
      {"hardware", false},
      {"mac", "5E-A1-0C-3D-22-17"},
      {"mtu", 1500},
      {"ipv4",
       {{"enabled", true},
        {"dhcp", false},
        {"addresses", json::array({o.address + "/24"})},
        {"gateway", ""},
        {"metric", 1}}},
      {"ipv6", {{"enabled", true}, {"dhcp", true}, {"addresses", json::array()}, {"gateway", ""}, {"metric", 1}}},
      {"dns",
       {{"ipv4", {{"source", "static"}, {"nameServer", ""}, {"dhcpServers", json::array()}}},
        {"ipv6", {{"source", "dhcp"}, {"nameServer", ""}, {"dhcpServers", json::array()}}}}},
  };
}

// Replaces the item of the list whose key field equals the item's, else appends it.
void putByKey(json& list, const char* key, json item, bool foldCase) {
  for (json& existing : list) {
    // Entries without the key field are passed over and stay in the list.
    auto a = existing.find(key);
    if (a == existing.end()) continue;
    // The item must contain the key field itself. Indexing a mutable JSON object with an absent
    // key would add a null there.
    bool same = *a == item[key];
    // Case folding applies to strings only, so numeric keys such as a pid or an interface index
    // need an exact match.
    if (!same && foldCase && a->is_string()) {
      std::string x = a->get<std::string>(), y = item[key].get<std::string>();
      same = equalFoldASCII(x, y);
    }
    if (same) {
      // The whole record is swapped, so fields that only the old one had are lost. The search ends
      // at the first match.
      existing = std::move(item);
      return;
    }
  }
  list.push_back(std::move(item));
}

// Anything under the key that is not an array is replaced by an empty one. The returned reference
// points into doc, and adding another member to doc may invalidate it, since ordered JSON objects
// keep their members in a vector.
json& listIn(json& doc, const char* key) {
  if (!doc.contains(key) || !doc[key].is_array()) doc[key] = json::array();
  return doc[key];
}

// The type decides the start mode, load group and account: a kernel driver starts on demand in the
// NDIS group with no account, while other types start automatically as LocalSystem.
json serviceRecord(const std::string& name, const std::string& display, const std::string& binary, std::uint32_t type,
                   bool running, std::uint32_t pid) {
  json item{{"name", name},
            {"displayName", display},
            {"binaryPathName", binary},
            {"startType", type == kKernelDriver ? "demand" : "auto"},
            {"serviceType", type},
            {"errorControl", 1},
            {"loadOrderGroup", type == kKernelDriver ? "NDIS" : ""},
            {"dependencies", json::array()},
            {"serviceStartName", type == kKernelDriver ? "" : "LocalSystem"},
            {"description", ""}};
  if (type == kOwnProcess) item["simulatedProcess"] = true;
  ServiceStatusRecord status;
  // A service that is not running keeps the default status, so the pid argument is ignored in that
  // case.
  if (running) {
    status.state = kServiceRunning;
    status.pid = pid;
    status.connected = true;
    // A driver accepts only stop, a process service also the shutdown notice.
    status.controlsAccepted = type == kKernelDriver ? kAcceptStop : kAcceptStop | kAcceptShutdown;
  }
  item["status"] = serviceStatusJSON(status);
  return item;
}

Status setText(json& registry, const std::string& key, const char* name, const std::string& value) {
  return setRegistryValue(registry, key, name, RegValue{.type = RegType::sz, .text = value});
}

}  // namespace

std::string vpnDriverWindowsPath(const VPNClientOptions& o) {
  return "C:\\Windows\\System32\\drivers\\" + o.driverFileName;
}

Status addAdapterClassEntry(const Machine& machine, const AdapterClassEntry& e) {
  return machine.withState(Doc::registry, [&](json& registry) -> Status {
    const std::string key = std::string(kNetworkAdapterClassKey) + "\\" + e.subkey;
    for (const auto& [name, value] :
         {std::pair<const char*, const std::string*>{"NetCfgInstanceId", &e.netCfgInstanceId},
          {"ComponentId", &e.componentId},
          {"DriverDesc", &e.driverDesc}}) {
      if (auto st = setText(registry, key, name, *value); !st) return st;
    }
    // The value is written only for a non-empty name, so an entry can be made without any Service
    // value.
    if (!e.service.empty()) return setText(registry, key, "Service", e.service);
    return {};
  });
}

Status installVPNClient(const Machine& machine, const VPNClientOptions& o) {
  if (auto st = machine.withState(Doc::network,
                                  [&](json& doc) -> Status {
                                    // The interface index is the identity here: installing again
                                    // with index 23 replaces that adapter, while another index
                                    // appends a second one.
                                    putByKey(listIn(doc, "adapters"), "ifIndex", adapterRecord(o), false);
                                    return {};
                                  });
      !st) {
    return st;
  }
  // The id is lowered as a whole, so the adapter name "VPN" gives "neoadapter_vpn", although the
  // service name keeps its case.
  const std::string componentId = asciiLowerCopy("neoadapter_" + o.adapterName);
  if (auto st = addAdapterClassEntry(machine, {o.classSubkey, o.adapterGUID, componentId, adapterDescription(o),
                                               o.classServiceValue ? driverService(o) : std::string()});
      !st) {
    return st;
  }
  // The registry and the service record hold this \SystemRoot form, while the file itself is
  // placed through the C:\Windows path. Both end in the same driverFileName and must continue to
  // name one file.
  const std::string imagePath = "\\SystemRoot\\System32\\drivers\\" + o.driverFileName;
  if (auto st = machine.withState(Doc::registry,
                                  [&](json& registry) {
                                    return setText(registry,
                                                   "HKLM\\SYSTEM\\CurrentControlSet\\Services\\" + driverService(o),
                                                   "ImagePath", imagePath);
                                  });
      !st) {
    return st;
  }
  if (auto st = machine.withState(
          Doc::services,
          [&](json& doc) -> Status {
            json& services = listIn(doc, "services");
            // Service names are matched without regard to ASCII case. The driver gets pid 0, as it
            // has no process of its own.
            putByKey(
                services, "name",
                serviceRecord(driverService(o), adapterDescription(o), imagePath, kKernelDriver, o.driverRunning, 0),
                true);
            if (o.clientInstalled) {
              putByKey(services, "name",
                       serviceRecord(kVPNClientServiceName, "SoftEther VPN Client",
                                     "\"C:\\Program Files\\SoftEther VPN Client\\vpnclient_x64.exe\" /service",
                                     kOwnProcess, o.clientRunning, o.clientPid),
                       true);
            }
            return {};
          });
      !st) {
    return st;
  }
  // The process is listed only for a running client, under the same pid that the service status
  // reports, so a lookup from service to process succeeds.
  if (o.clientInstalled && o.clientRunning) {
    if (auto st = machine.withState(
            Doc::processes,
            [&](json& doc) -> Status {
              putByKey(listIn(doc, "processes"), "pid",
                       json{{"pid", o.clientPid},
                            {"name", "vpnclient_x64.exe"},
                            {"imagePath", "C:\\Program Files\\SoftEther VPN Client\\vpnclient_x64.exe"}},
                       false);
              return {};
            });
        !st) {
      return st;
    }
  }
  // Leaving here gives a machine whose registry and services name a driver file that this install
  // did not write.
  if (!o.driverFilePresent) return {};
  auto host = machine.hostPath(vpnDriverWindowsPath(o));
  if (!host) return fail(host.error());
  std::error_code ec;
  // The error code is not examined here: if the directory is missing, opening the file fails and
  // the check after the close reports it.
  std::filesystem::create_directories(std::filesystem::path(*host).parent_path(), ec);
  std::ofstream out(*host, std::ios::binary | std::ios::trunc);
  const std::string bytes = makeDriverFileBytes(o.driverVersion);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  // Closing flushes the buffered bytes, so the check that follows also catches a write error that
  // shows up only then.
  out.close();
  if (!out) return fail("winsim: cannot write " + *host);
  return {};
}

}  // namespace vk::winsim
