/*
 * Finds out which driver serves the network interface that leads to the VPN gateway and whether it
 * is a risky one. The native path goes from the route to the interface index, the adapter, its
 * registry entry, the service's image path and finally the driver file's version, hash and date,
 * which are then classified. If a step up to the registry entry fails, a PowerShell script gathers
 * the same facts as JSON and the result goes through the same classification. Errors of the native
 * path are returned as a Result, while the fallback reports its own inside the status, so the
 * combined inspection always yields a status.
 */
#include "dnsproxy/vpn_driver_inspect.h"

#include <filesystem>
#include <fstream>

#include "approuting/windows_path.h"
#include "base/ascii.h"
#include "base/encoding.h"
#include "base/format.h"
#include "base/ip_address.h"
#include "base/text.h"
#include "base/time_format.h"
#include "core/runners.h"
#include "core/service_waits.h"
#include "dnsproxy/vpn_driver_risk_json.h"
#include "platform/crypto.h"
#include "platform/environment.h"
#include "platform/file_version.h"
#include "platform/files.h"
#include "platform/network.h"
#include "platform/registry.h"
#include "platform/routing.h"
#include "platform/service_control.h"
#include "systemdns/powershell_json.h"

namespace vk {
namespace {

// A version root block must begin with this value and have at least 52 bytes before its version
// fields are read.
constexpr std::uint32_t kFixedFileInfoSignature = 0xFEEF04BD;
constexpr std::size_t kFixedFileInfoBytes = 52;

// Cuts blanks and double quotes from both ends in any mixture, so a quoted image path with spaces
// around it comes out bare. Quotes inside the text stay.
std::string_view trimBlanksAndQuotes(std::string_view s) {
  auto cut = [](char c) { return c == ' ' || c == '\t' || c == '"'; };
  while (!s.empty() && cut(s.front())) s.remove_prefix(1);
  while (!s.empty() && cut(s.back())) s.remove_suffix(1);
  return s;
}

bool isNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_';
}

// Names of exactly one character. Digits are also name characters, but this test runs first, so
// "$1ab" looks up "1" and keeps "ab" as text.
bool isSpecialVar(char c) { return std::string_view("*#$@!?-0123456789").find(c) != std::string_view::npos; }

// $NAME and ${NAME} replaced by their values (unset: empty), as a shell-style expansion does.
std::string expandEnvReferences(std::string_view s, const EnvLookupFn& env) {
  std::string out;
  // Without a lookup function each reference becomes empty, just like an unset variable.
  auto value = [&](std::string_view name) { return env ? env(std::string(name)).value_or("") : std::string(); };
  for (std::size_t i = 0; i < s.size(); ++i) {
    // A "$" at the very end has no name after it and is kept as it is.
    if (s[i] != '$' || i + 1 >= s.size()) {
      out += s[i];
      continue;
    }
    const std::string_view rest = s.substr(i + 1);
    if (rest[0] == '{') {
      const std::size_t close = rest.find('}');
      if (close == std::string_view::npos) {
        // Moves onto the "{", and the loop's own step passes it, so "a${b" becomes "ab".
        i += 1;  // an unterminated reference: "${" is dropped
      } else {
        // A close of 1 means "${}", which has no name and is dropped without a lookup.
        if (close > 1) out += value(rest.substr(1, close - 1));
        // The index counts from the character after "$", so this lands on the "}": for "${X}c"
        // close is 2, i goes from 0 to 3, and the loop continues at "c".
        i += close + 1;
      }
    } else if (isSpecialVar(rest[0])) {
      out += value(rest.substr(0, 1));
      i += 1;
    } else if (isNameChar(rest[0])) {
      std::size_t n = 0;
      while (n < rest.size() && isNameChar(rest[n])) ++n;
      out += value(rest.substr(0, n));
      // Stops on the last character of the name; the loop's increment then moves to the first one
      // after it.
      i += n;
    } else {
      // Any other character, a backslash for instance, starts no name: the "$" stays and the
      // character is copied on the next turn.
      out += '$';
    }
  }
  return out;
}

EnvLookupFn processEnv() {
  return [](const std::string& name) { return platform::getEnv(name); };
}

// Reads four bytes, lowest first. The caller must have checked that at + 4 lies within the data.
// The cast to unsigned char keeps bytes from 0x80 up from being sign-extended into the higher
// bits.
std::uint32_t u32At(std::string_view b, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= std::uint32_t{static_cast<unsigned char>(b[at + i])} << (8 * i);
  return v;
}

// The driver's service run state as "Running", "Stopped", ...; empty when it cannot be read.
std::string driverServiceState(const std::string& service) {
  auto scm = platform::connectServiceControlManagerForQuery();
  if (!scm) return {};
  auto handle = (*scm)->openService(service);
  if (!handle) return {};
  auto status = (*handle)->queryStatus();
  if (!status) return {};
  return serviceStateText(static_cast<std::uint32_t>(status->state));
}

std::string joinWindowsPath(std::string_view a, std::string_view b) {
  return winpath::clean(std::string(a) + "\\" + std::string(b));
}

// Used where the driver file is opened for its hash or asked for its date; the path stored in the
// status stays unconverted.
std::string localPath(const std::string& path) { return platform::nativeFolderPath(path); }

}  // namespace

Result<std::uint32_t> nativeBestInterfaceForIPv4(std::string_view gateway) {
  const auto ip = parseIPv4OrMapped(trimSpace(gateway));
  if (!ip) return fail("gateway is not IPv4");
  auto route = platform::bestRouteTo(*ip);
  if (!route) return fail(route.error().wrap("GetBestInterfaceEx"));
  // Index 0 names no interface, so it counts as a failure here instead of being searched for among
  // the adapters.
  if (route->interfaceIndex == 0) return fail("Windows returned interface index 0");
  return route->interfaceIndex;
}

Result<NativeAdapterIdentity> nativeAdapterIdentity(std::uint32_t interfaceIndex) {
  auto adapters = platform::readNetworkAdapters();
  if (!adapters) return fail(adapters.error());
  for (const platform::NetworkAdapter& a : *adapters) {
    // An adapter can have separate IPv4 and IPv6 indexes; either one identifies it.
    if (a.ifIndex == interfaceIndex || a.ipv6IfIndex == interfaceIndex) {
      return NativeAdapterIdentity{a.adapterName, a.friendlyName, a.description, a.ifType};
    }
  }
  return fail(formatArgs("adapter with interface index %d was not found", {interfaceIndex}));
}

// A missing or unreadable value gives the same empty text as an empty one, so callers cannot tell
// these cases apart.
std::string registryStringValue(const std::string& keyPath, const std::string& valueName) {
  auto value = platform::readRegistryString(platform::RegistryHive::LocalMachine, keyPath, valueName);
  return value ? std::string(trimSpace(*value)) : std::string();
}

Result<NetworkAdapterRegistryInfo> networkAdapterRegistryInfo(std::string_view adapterGUID) {
  const std::string classKey(kNetworkAdapterClassKey);
  auto subkeys = platform::listRegistrySubkeys(platform::RegistryHive::LocalMachine, classKey);
  if (!subkeys) {
    // Failing to open the class key and failing to list it get different messages, which end up in
    // the inspection error if the fallback fails too.
    if (subkeys.error().is(platform::registryKeyOpenFailed)) {
      return fail(subkeys.error().wrap("open network adapter registry class"));
    }
    return fail(subkeys.error().wrap("enumerate network adapter registry class"));
  }
  // Both GUIDs are compared without braces and letter case, so "{5C1E...}" and "5c1e..." name the
  // same adapter.
  const std::string_view wanted = trimBraces(trimSpace(adapterGUID));
  for (const std::string& name : *subkeys) {
    const std::string key = classKey + "\\" + name;
    const std::string id = registryStringValue(key, "NetCfgInstanceId");
    if (!equalFold(trimBraces(id), wanted)) continue;
    NetworkAdapterRegistryInfo info;
    info.componentId = registryStringValue(key, "ComponentId");
    info.driverDesc = registryStringValue(key, "DriverDesc");
    info.service = registryStringValue(key, "Service");
    const std::string component = asciiLowerCopy(info.componentId);
    // Without a Service value the name is derived from the component: 11 is the length of
    // "neoadapter_", so "neoadapter_VPN" gives "Neo_VPN". The lower-case copy serves only the
    // test, and the suffix keeps its own case.
    if (info.service.empty() && component.starts_with("neoadapter_"))
      info.service = "Neo_" + info.componentId.substr(11);
    return info;
  }
  return fail("registry entry for adapter " + std::string(wanted) + " was not found");
}

// Either mark is enough, in any letter case, so an adapter is still recognised when one of the two
// values is absent.
bool isSoftEtherAdapter(const NetworkAdapterRegistryInfo& info) {
  return asciiLowerCopy(info.componentId).starts_with("neoadapter_") ||
         asciiLowerCopy(info.service).starts_with("neo_");
}

std::string normalizeDriverImagePath(std::string_view imagePath, const EnvLookupFn& env) {
  const std::string_view path = trimBlanksAndQuotes(imagePath);
  std::string windows = env ? std::string(trimSpace(env("SystemRoot").value_or(""))) : std::string();
  // Covers a missing lookup function as well as an unset or blank SystemRoot.
  if (windows.empty()) windows = "C:\\Windows";
  const std::string lower = asciiLowerCopy(path);
  // 12 is the length of "\systemroot\" with both backslashes, so
  // "\SystemRoot\System32\drivers\a.sys" becomes "C:\Windows\System32\drivers\a.sys" with the
  // default folder. Lowering ASCII letters keeps the length, so the offset also fits the original
  // text.
  if (lower.starts_with("\\systemroot\\")) return joinWindowsPath(windows, path.substr(12));
  // Here the prefix is itself a folder below the Windows folder, so the path is joined whole.
  if (lower.starts_with("system32\\")) return joinWindowsPath(windows, path);
  return expandEnvReferences(path, env);
}

std::string fixedFileVersionText(std::string_view block) {
  if (block.size() < kFixedFileInfoBytes || u32At(block, 0) != kFixedFileInfoSignature) return {};
  // Each 32-bit value packs two numbers, the first in the upper half. 0x00040019 and 0x000025BA
  // give "4, 25, 0, 9658".
  const std::uint32_t ms = u32At(block, 8), ls = u32At(block, 12);
  return formatArgs("%d, %d, %d, %d", {ms >> 16, ms & 0xFFFF, ls >> 16, ls & 0xFFFF});
}

std::string nativeFileVersion(const std::string& path) {
  auto block = platform::readFileVersionRootBlock(path);
  return block ? fixedFileVersionText(*block) : std::string();
}

// Hashes the file in 64 KiB pieces, so its size does not decide the memory used. Empty when the
// file cannot be opened, a read fails or the limit is passed; without a hash no consent
// fingerprint can be made, so a risky driver stays blocked.
std::string driverFileSHA256(const std::string& path) {
  std::ifstream in(platform::toFsPath(localPath(path)), std::ios::binary);
  if (!in) return {};
  platform::SHA256Stream hash;
  std::string chunk(1 << 16, '\0');
  std::uint64_t total = 0;
  while (true) {
    in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
    const auto got = static_cast<std::size_t>(in.gcount());
    total += got;
    // Checked before the piece is hashed; a file of exactly the limit still passes.
    if (total > kVPNDriverHashLimit) return {};
    hash.update(std::string_view(chunk.data(), got));
    // The last short read sets both the end and the fail flag, so the end has to be tested first.
    // Otherwise the normal end of a file would look like a read error.
    if (in.eof()) break;
    if (!in) return {};
  }
  const platform::SHA256Digest digest = hash.finish();
  return hexEncode(std::span<const std::uint8_t>(digest.data(), digest.size()));
}

// Uses the error code form, so a missing file gives no date instead of an exception.
std::optional<std::chrono::system_clock::time_point> driverFileModTime(const std::string& path) {
  std::error_code ec;
  const auto t = std::filesystem::last_write_time(platform::toFsPath(localPath(path)), ec);
  if (ec) return std::nullopt;
  return std::chrono::time_point_cast<std::chrono::system_clock::duration>(std::chrono::file_clock::to_sys(t));
}

// The steps up to the registry entry are required, and their failure is returned as an error so
// that the caller can turn to PowerShell. What comes after only fills in fields: a service or file
// that cannot be read leaves them empty, and the result still counts as a success.
Result<VPNDriverRiskStatus> inspectVPNGatewayDriverRiskNative(std::string_view gatewayText, const EnvLookupFn& envIn) {
  const EnvLookupFn env = envIn ? envIn : processEnv();
  const std::string_view gateway = trimSpace(gatewayText);
  // Tested before the route lookup, so both inspection paths report a bad gateway with the same
  // text.
  if (!parseIPv4OrMapped(gateway)) return fail(std::string(kVPNGatewayNotIPv4));
  auto index = nativeBestInterfaceForIPv4(gateway);
  if (!index) return fail(index.error());
  auto adapter = nativeAdapterIdentity(*index);
  if (!adapter) return fail(adapter.error());
  auto info = networkAdapterRegistryInfo(adapter->adapterName);
  if (!info) return fail(info.error());

  VPNDriverRiskStatus s;
  s.Gateway = std::string(gateway);
  s.GatewayInterfaceIndex = *index;
  s.GatewayInterfaceAlias = adapter->friendlyName;
  s.GatewayAdapterGUID = adapter->adapterName;
  s.GatewayAdapterName = info->driverDesc;
  s.GatewayAdapterService = info->service;
  // Another vendor's adapter ends here with its identity filled in, before any service or file is
  // read.
  if (!isSoftEtherAdapter(*info)) return s;
  s.AppliesToGateway = true;
  s.ServiceName = info->service;
  s.DisplayName = info->driverDesc;
  if (!s.ServiceName.empty()) {
    const std::string serviceKey = "SYSTEM\\CurrentControlSet\\Services\\" + s.ServiceName;
    auto image = platform::readRegistryString(platform::RegistryHive::LocalMachine, serviceKey, "ImagePath");
    if (image) s.Path = normalizeDriverImagePath(*image, env);
    s.State = driverServiceState(s.ServiceName);
  }
  if (!s.Path.empty()) {
    s.FileVersion = nativeFileVersion(s.Path);
    s.DriverSHA256 = driverFileSHA256(s.Path);
    // Written in RFC 3339 form, whereas the script gives seven fractional digits. The same file
    // can thus get two date texts, which matters to the legacy fingerprint but not to the current
    // one.
    if (auto modified = driverFileModTime(s.Path)) s.DriverDate = formatRFC3339UTC(*modified);
  }
  s = classifyVPNDriverRisk(std::move(s));
  // Comes after the classification, which decides whether there is a risk to explain at all.
  if (s.Risky) s.RiskReason += vpnDriverInterfaceText(s);
  return s;
}

std::string vpnDriverInspectionScript(std::string_view gateway) {
  // Builds a single-quoted PowerShell literal, in which "$" is not expanded and a doubled quote
  // stands for one: a'b becomes 'a''b'.
  std::string quoted = "'";
  for (char c : gateway) {
    quoted += c;
    if (c == '\'') quoted += '\'';
  }
  quoted += "'";
  // Find-NetRoute returns a route and an address object, told apart by their CIM class. The
  // route's interface index comes first, the address's second, and 0 throws so that the run fails.
  // Substring(11) cuts "\SystemRoot" but keeps the backslash after it, ready to follow the Windows
  // folder. File details are read only for a matching adapter or driver. The property names are
  // the JSON keys the status is decoded from, so both sides have to change together.
  return "# vardelkin:vpn-driver-inspect\n"
         "$gateway = " +
         quoted +
         "\n"
         "$found = @(Find-NetRoute -RemoteIPAddress $gateway)\n"
         "$route = $found | Where-Object { $_.CimClass.CimClassName -eq 'MSFT_NetRoute' } | Select-Object -First 1\n"
         "$address = $found | Where-Object { $_.CimClass.CimClassName -eq 'MSFT_NetIPAddress' } | Select-Object "
         "-First 1\n"
         "$ifIndex = 0\n"
         "if ($route) { $ifIndex = [int]$route.InterfaceIndex } elseif ($address) { $ifIndex = "
         "[int]$address.InterfaceIndex }\n"
         "if ($ifIndex -eq 0) { throw \"Windows did not return an interface for gateway $gateway\" }\n"
         "$adapter = Get-CimInstance Win32_NetworkAdapter | Where-Object { $_.InterfaceIndex -eq $ifIndex } | "
         "Select-Object -First 1\n"
         "if (-not $adapter) { throw \"Network adapter with interface index $ifIndex was not found\" }\n"
         "$driver = $null\n"
         "if ($adapter.ServiceName) { $driver = Get-CimInstance Win32_SystemDriver | Where-Object { $_.Name -eq "
         "$adapter.ServiceName } | Select-Object -First 1 }\n"
         "$path = ''\n"
         "if ($driver -and $driver.PathName) { $path = $driver.PathName.Trim('\"'); if ($path -match "
         "'^\\\\SystemRoot') "
         "{ $path = $env:SystemRoot + $path.Substring(11) } }\n"
         "$soft = ($adapter.ServiceName -match '^Neo(?:_|$)') -or ($path -match 'Neo6_x64_VPN\\.sys$')\n"
         "$file = $null\n"
         "if ($soft -and $path) { $file = Get-Item -LiteralPath $path -ErrorAction SilentlyContinue }\n"
         "$alias = ''\n"
         "if ($address) { $alias = [string]$address.InterfaceAlias }\n"
         "[pscustomobject]@{\n"
         "  gateway = $gateway; gateway_interface_index = $ifIndex; gateway_interface_alias = $alias\n"
         "  gateway_adapter_name = [string]$adapter.Name; gateway_adapter_service = [string]$adapter.ServiceName\n"
         "  gateway_adapter_guid = [string]$adapter.GUID; applies_to_gateway = [bool]$soft\n"
         "  service_name = $(if ($soft -and $driver) { [string]$driver.Name } else { '' })\n"
         "  display_name = $(if ($soft -and $driver) { [string]$driver.DisplayName } else { '' })\n"
         "  state = $(if ($soft -and $driver) { [string]$driver.State } else { '' })\n"
         "  path = $(if ($soft) { $path } else { '' })\n"
         "  file_version = $(if ($file) { [string]$file.VersionInfo.FileVersion } else { '' })\n"
         "  company = $(if ($file) { [string]$file.VersionInfo.CompanyName } else { '' })\n"
         "  description = $(if ($file) { [string]$file.VersionInfo.FileDescription } else { '' })\n"
         "  driver_date = $(if ($file) { $file.LastWriteTimeUtc.ToString(\"yyyy-MM-dd'T'HH:mm:ss.fffffff'Z'\") } else "
         "{ '' })\n"
         "} | ConvertTo-Json -Compress\n";
}

VPNDriverRiskStatus inspectVPNGatewayDriverRiskPowerShell(platform::ProcessRunner& runner,
                                                          std::string_view gatewayText) {
  const std::string gateway(trimSpace(gatewayText));
  // Failures become a status that carries just the gateway and the error text, so callers get one
  // kind of result.
  auto failed = [&](std::string error) {
    VPNDriverRiskStatus s;
    s.Gateway = gateway;
    s.InspectError = std::move(error);
    return s;
  };
  if (!parseIPv4OrMapped(gateway)) return failed(std::string(kVPNGatewayNotIPv4));
  const CommandRun run =
      runPowerShellJSONWithTimeout(runner, kVPNDriverPowerShellDeadline, vpnDriverInspectionScript(gateway));
  // The script's own output goes in front of the run error, since a thrown message may be found
  // there.
  if (!run.ok()) return failed(std::string(trimSpace(run.output)) + " " + run.status.error().message());
  auto json = decodePowerShellJSON(run.output);
  if (!json) return failed(json.error().message());
  auto decoded = fromJSON<VPNDriverRiskStatus>(*json);
  if (!decoded) return failed(decoded.error().message());
  VPNDriverRiskStatus s = std::move(*decoded);
  // The script delivers no hash, so it is computed here from the path, with the same function as
  // on the native path.
  s.DriverSHA256 = s.Path.empty() ? std::string() : driverFileSHA256(s.Path);
  s = classifyVPNDriverRisk(std::move(s));
  if (s.AppliesToGateway) {
    if (s.Risky) s.RiskReason += vpnDriverInterfaceText(s);
  } else {
    // Only the gateway's own adapter matters, so a verdict reached for any other one is withdrawn
    // after the classification.
    s.Detected = false;
    s.Risky = false;
    s.RiskReason.clear();
  }
  return s;
}

// The native inspection can be replaced through nativeFn; an empty one selects the real code.
// PowerShell runs only when the native path returns an error, not when it returns a status with
// empty fields.
VPNDriverRiskStatus inspectVPNGatewayDriverRisk(platform::ProcessRunner& runner, std::string_view gateway,
                                                const NativeVPNDriverInspectFn& nativeFn) {
  auto native = nativeFn ? nativeFn(gateway) : inspectVPNGatewayDriverRiskNative(gateway);
  if (native) return std::move(*native);
  VPNDriverRiskStatus s = inspectVPNGatewayDriverRiskPowerShell(runner, gateway);
  if (!s.InspectError.empty()) {
    // Both causes are kept when both paths fail. If the fallback succeeds, the native error is
    // dropped.
    s.InspectError = formatArgs("native inspection: %v; PowerShell fallback: %s", {native.error(), s.InspectError});
  }
  return s;
}

}  // namespace vk
