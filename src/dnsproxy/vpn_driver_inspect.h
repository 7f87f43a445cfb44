// Finding the driver behind the VPN gateway's adapter: natively through the route look-up,
// the adapter list, the registry, the service manager and the file's version resource; when
// that fails, through a PowerShell script with a 12 s deadline.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "dnsproxy/vpn_driver_risk.h"
#include "platform/process.h"

namespace vk {

inline constexpr std::chrono::seconds kVPNDriverPowerShellDeadline{12};
inline constexpr std::uint64_t kVPNDriverHashLimit = 33554432;  // 32 MiB
inline constexpr std::string_view kNetworkAdapterClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}";

using EnvLookupFn = std::function<std::optional<std::string>(const std::string& name)>;

// Interface index of the route the system would take to the gateway.
Result<std::uint32_t> nativeBestInterfaceForIPv4(std::string_view gateway);

struct NativeAdapterIdentity {
  std::string adapterName;  // the GUID in braces
  std::string friendlyName;
  std::string description;
  std::uint32_t ifType = 0;
};
Result<NativeAdapterIdentity> nativeAdapterIdentity(std::uint32_t interfaceIndex);

struct NetworkAdapterRegistryInfo {
  std::string componentId;
  std::string driverDesc;
  std::string service;
};
Result<NetworkAdapterRegistryInfo> networkAdapterRegistryInfo(std::string_view adapterGUID);
// The SoftEther VPN Client's virtual adapter, by its component id or driver service.
bool isSoftEtherAdapter(const NetworkAdapterRegistryInfo& info);

// The value trimmed; empty on any failure. keyPath is under HKEY_LOCAL_MACHINE.
std::string registryStringValue(const std::string& keyPath, const std::string& valueName);

// A service's image path as a full file path (quotes trimmed, "\SystemRoot\" and "system32\"
// under the Windows folder, $NAME and ${NAME} expanded).
std::string normalizeDriverImagePath(std::string_view imagePath, const EnvLookupFn& env);

// "4, 25, 0, 9658" from the fixed file information of a version root block; empty when the
// block is shorter than 52 bytes or lacks the signature.
std::string fixedFileVersionText(std::string_view rootBlock);
std::string nativeFileVersion(const std::string& path);
// 64 lower-case hex digits; empty when the file does not read or is longer than 32 MiB.
std::string driverFileSHA256(const std::string& path);
// The file's modification time, when its information can be read.
std::optional<std::chrono::system_clock::time_point> driverFileModTime(const std::string& path);

Result<VPNDriverRiskStatus> inspectVPNGatewayDriverRiskNative(std::string_view gateway, const EnvLookupFn& env = {});

// The script, with the gateway as a single-quoted PowerShell string.
std::string vpnDriverInspectionScript(std::string_view gateway);
// Failures end up in InspectError.
VPNDriverRiskStatus inspectVPNGatewayDriverRiskPowerShell(platform::ProcessRunner& runner, std::string_view gateway);

using NativeVPNDriverInspectFn = std::function<Result<VPNDriverRiskStatus>(std::string_view gateway)>;

// Native first; its error brings in the script, whose own failure joins both texts.
VPNDriverRiskStatus inspectVPNGatewayDriverRisk(platform::ProcessRunner& runner, std::string_view gateway,
                                                const NativeVPNDriverInspectFn& native = {});

}  // namespace vk
