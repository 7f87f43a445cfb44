// Answers the driver inspection from the network, registry and services documents and the
// driver file on drive C:, as Find-NetRoute, Win32_NetworkAdapter, Win32_SystemDriver and
// Get-Item would.
#include "winsim/program/ps_vpn_driver.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "base/ip_address.h"
#include "base/text.h"
#include "winsim/json_fields.h"
#include "winsim/registry.h"
#include "winsim/routing_table.h"
#include "winsim/service_manager.h"
#include "winsim/version_resource.h"
#include "winsim/vpn_client.h"

namespace vk::winsim {
namespace ps_vpn_driver_program {

using json = nlohmann::ordered_json;

// Imitates an uncaught throw of a string, where the message is also the category target and the
// error ID. Returns 1 so that callers can return the call directly.
int thrown(const StandInContext& ctx, const std::string& message) {
  ctx.err(message + "\r\nAt line:1 char:1\r\n    + CategoryInfo          : OperationStopped: (" + message +
          ":String) [], RuntimeException\r\n    + FullyQualifiedErrorId : " + message + "\r\n \r\n");
  return 1;
}

// The value of the "$gateway = '...'" line.
std::optional<std::string> gatewayOf(const std::vector<std::string_view>& body) {
  for (std::string_view line : body) {
    line = trimSpace(line);
    if (!line.starts_with("$gateway = '")) continue;
    // 12 is the length of the prefix just matched, opening quote included. From there a doubled
    // quote stands for one quote and a single one ends the value; text after it is ignored. A line
    // without a closing quote is passed over and the search goes on.
    line.remove_prefix(12);
    std::string out;
    for (std::size_t i = 0; i < line.size(); ++i) {
      if (line[i] != '\'') {
        out += line[i];
      } else if (i + 1 < line.size() && line[i + 1] == '\'') {
        out += '\'';
        ++i;
      } else {
        return out;
      }
    }
  }
  return std::nullopt;
}

// The pointer leads into the given document, which must outlive it and stay unchanged.
const json* adapterWithIndex(const json& network, std::uint32_t ifIndex) {
  auto adapters = network.find("adapters");
  if (adapters == network.end() || !adapters->is_array()) return nullptr;
  for (const json& a : *adapters) {
    auto idx = a.find("ifIndex");
    // Compared as 64-bit numbers, so a stored -1 cannot wrap round and match interface 4294967295.
    if (idx != a.end() && idx->is_number_integer() && idx->get<std::int64_t>() == ifIndex) return &a;
  }
  return nullptr;
}

// Lets a GUID written with braces in one document match the same GUID without them in the other.
// The result is a view into the argument.
std::string_view withoutBraces(std::string_view s) {
  while (!s.empty() && (s.front() == '{' || s.front() == '}')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == '{' || s.back() == '}')) s.remove_suffix(1);
  return s;
}

// The driver service Windows reports for the adapter, from its class key entry.
std::string adapterService(const json& registry, const std::string& guid) {
  // Two checks: the listing may fail, or succeed with no such key. Either way the adapter has no
  // known service.
  auto subkeys = listRegistrySubkeys(registry, kNetworkAdapterClassKey);
  if (!subkeys || !*subkeys) return {};
  for (const std::string& name : **subkeys) {
    const std::string key = std::string(kNetworkAdapterClassKey) + "\\" + name;
    auto id = getRegistryValue(registry, key, "NetCfgInstanceId");
    // Entries that belong to other adapters, or hold no instance ID, are skipped; the first match
    // settles the answer, even if that is an empty name.
    if (!id || !*id || !equalFold(withoutBraces((*id)->text), withoutBraces(guid))) continue;
    auto service = getRegistryValue(registry, key, "Service");
    // A non-empty Service value wins; the name is built from ComponentId when there is none.
    if (service && *service && !(*service)->text.empty()) return (*service)->text;
    auto component = getRegistryValue(registry, key, "ComponentId");
    if (component && *component && hasPrefixFold((*component)->text, "neoadapter_")) {
      // 11 is the length of "neoadapter_", so neoadapter_vpn becomes Neo_vpn.
      return "Neo_" + (*component)->text.substr(11);
    }
    return {};
  }
  return {};
}

// States without a case of their own, such as a paused service, come out as "Unknown".
std::string stateWord(std::uint32_t state) {
  switch (state) {
    case kServiceRunning:
      return "Running";
    case kServiceStopped:
      return "Stopped";
    case kServiceStartPending:
      return "Start Pending";
    case kServiceStopPending:
      return "Stop Pending";
    default:
      return "Unknown";
  }
}

// Reads the whole file and takes the version from its fixed version block; without a block of at
// least 16 bytes the text is empty.
std::string fileVersionText(const std::string& hostPath) {
  std::ifstream in(hostPath, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto block = findFixedFileInfo(bytes);
  if (!block || block->size() < 16) return {};
  auto u32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    // Puts the bytes together lowest first, whatever the byte order of the host.
    for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>((*block)[at + i])} << (8 * i);
    return v;
  };
  // Each number packs two parts of 16 bits, high part first: 0x00060000 and 0x0001000A give
  // 6.0.1.10.
  const std::uint32_t ms = u32(8), ls = u32(12);
  return std::to_string(ms >> 16) + "." + std::to_string(ms & 0xFFFF) + "." + std::to_string(ls >> 16) + "." +
         std::to_string(ls & 0xFFFF);
}

// LastWriteTimeUtc as "yyyy-MM-dd'T'HH:mm:ss.fffffff'Z'".
std::string lastWriteUTC(const std::string& hostPath) {
  std::error_code ec;
  // The overload with an error code does not throw, so a file that cannot be queried gives an
  // empty date.
  const auto t = std::filesystem::last_write_time(hostPath, ec);
  if (ec) return {};
  const auto sys =
      std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(t));
  // Counts in units of 100 nanoseconds, which is why the fraction has seven digits. 1.5 seconds
  // are 15000000 ticks: second 1, fraction 5000000.
  const auto ticks = std::chrono::duration_cast<std::chrono::nanoseconds>(sys.time_since_epoch()).count() / 100;
  const std::time_t secs = static_cast<std::time_t>(ticks / 10'000'000);
  std::tm tm{};
  gmtime_r(&secs, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%07lldZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<long long>(ticks % 10'000'000));
  return buf;
}

}  // namespace ps_vpn_driver_program

// Follows a chain: gateway, best route, adapter, service name, driver record, driver file. A break
// up to the adapter is an error with code 1; after that, whatever is not found leaves its fields
// empty and the code is 0.
int psVPNDriverInspect(const StandInContext& ctx, const std::vector<std::string_view>& body) {
  using namespace ps_vpn_driver_program;
  const auto gateway = gatewayOf(body);
  if (!gateway) return thrown(ctx, "winsim: the script names no $gateway");
  auto network = ctx.machine().readState(Doc::network);
  auto registry = ctx.machine().readState(Doc::registry);
  auto services = ctx.machine().readState(Doc::services);
  if (!network || !registry || !services) return thrown(ctx, "winsim: the machine's state does not read");
  const auto ip = parseIPv4(*gateway);
  // A gateway that is not an IPv4 address ends the same way as one without a route.
  const auto route = ip ? simBestRoute(*network, *ip) : std::nullopt;
  if (!route) {
    return thrown(ctx, "Find-NetRoute : The remote IP address " + *gateway + " cannot be reached");
  }
  const json* adapter = adapterWithIndex(*network, route->ifIndex);
  if (adapter == nullptr) {
    return thrown(ctx, "Network adapter with interface index " + std::to_string(route->ifIndex) + " was not found");
  }
  const std::string guid = textAt(*adapter, "guid").value_or("");
  const std::string service = adapterService(*registry, guid);
  std::optional<ServiceRecord> driver;
  if (!service.empty() && services->contains("services") && (*services)["services"].is_array()) {
    for (const json& item : (*services)["services"]) {
      auto record = parseServiceRecord(item);
      // The mask keeps driver types: an ordinary service of type 0x10 gives 0 and is passed over,
      // even under the same name.
      if (record && (record->serviceType & 0x0B) != 0 && equalFold(record->name, service)) {
        driver = *record;
        break;
      }
    }
  }
  std::string path;
  if (driver) {
    std::string_view p = driver->binaryPathName;
    while (!p.empty() && p.front() == '"') p.remove_prefix(1);
    while (!p.empty() && p.back() == '"') p.remove_suffix(1);
    // Quotes are gone by now, so the prefix test sees the real start. The 11 characters of
    // \SystemRoot are replaced: \SystemRoot\System32\a.sys becomes C:\Windows\System32\a.sys.
    // Other paths stay as stored.
    path = hasPrefixFold(p, "\\SystemRoot") ? "C:\\Windows" + std::string(p.substr(11)) : std::string(p);
  }
  // The service must be named neo or begin with neo_, so neon does not count; failing that, the
  // driver's file name decides. The size test keeps the subtraction of 16 from wrapping on a short
  // path.
  const bool soft =
      (hasPrefixFold(service, "neo") && (service.size() == 3 || service[3] == '_')) ||
      (path.size() >= 16 && equalFold(std::string_view(path).substr(path.size() - 16), "Neo6_x64_VPN.sys"));
  std::string hostFile;
  // Stays empty unless the path maps to a regular file on the host, and that empties the version,
  // company, description and date below.
  if (soft && !path.empty()) {
    auto host = ctx.machine().hostPath(path);
    std::error_code ec;
    if (host && std::filesystem::is_regular_file(*host, ec)) hostFile = *host;
  }
  // A matching service name is enough for applies_to_gateway; name, display name and state also
  // need the driver's record.
  const bool withDriver = soft && driver.has_value();
  // Each key is written in every case, in this order, with an empty string where nothing was
  // found. Company and description are fixed texts, not read from the file.
  json out{{"gateway", *gateway},
           {"gateway_interface_index", route->ifIndex},
           {"gateway_interface_alias", textAt(*adapter, "alias").value_or("")},
           {"gateway_adapter_name", textAt(*adapter, "description").value_or("")},
           {"gateway_adapter_service", service},
           {"gateway_adapter_guid", guid},
           {"applies_to_gateway", soft},
           {"service_name", withDriver ? driver->name : ""},
           {"display_name", withDriver ? driver->displayName : ""},
           {"state", withDriver ? stateWord(driver->status.state) : ""},
           {"path", soft ? path : ""},
           {"file_version", hostFile.empty() ? "" : fileVersionText(hostFile)},
           {"company", hostFile.empty() ? "" : "SoftEther VPN Project"},
           {"description", hostFile.empty() ? "" : "VPN Client Adapter"},
           {"driver_date", hostFile.empty() ? "" : lastWriteUTC(hostFile)}};
  ctx.out(out.dump() + "\r\n");
  return 0;
}

}  // namespace vk::winsim
