// The driver behind the VPN gateway's adapter and the verdict on it. Older builds of the
// SoftEther VPN Client's virtual adapter driver can crash Windows under heavy traffic; a
// driver file of that name at the known bad version or below is risky.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace vk {

inline constexpr std::string_view kRiskyVPNDriverFile = "Neo6_x64_VPN.sys";
inline constexpr std::string_view kRiskyVPNDriverVersion = "4.25.0.9658";
inline constexpr std::string_view kRiskyVPNDriverReason =
    "устаревший драйвер SoftEther Neo6; версия 4.25.0.9658 от 2018 года зафиксирована в стеке синего экрана";
inline constexpr std::string_view kVPNGatewayNotIPv4 = "VPN gateway must be a valid IPv4 address";

struct VPNDriverRiskStatus {
  bool Detected = false;
  bool Risky = false;
  std::string ServiceName;
  std::string DisplayName;
  std::string State;
  std::string Path;
  std::string FileVersion;
  std::string Company;
  std::string Description;
  std::string DriverDate;
  std::string DriverSHA256;
  std::string GatewayAdapterGUID;
  std::string Gateway;
  std::uint32_t GatewayInterfaceIndex = 0;
  std::string GatewayInterfaceAlias;
  std::string GatewayAdapterName;
  std::string GatewayAdapterService;
  bool AppliesToGateway = false;
  std::string RiskReason;
  std::string InspectError;
  bool operator==(const VPNDriverRiskStatus&) const = default;
};

// The runs of ASCII digits of the trimmed text, as integers; runs too large for a 64-bit
// integer are left out.
std::vector<std::int64_t> numericVersionParts(std::string_view version);
// Part by part over the longer list, a missing part counting as 0: -1, 0 or 1.
int compareNumericVersions(std::string_view a, std::string_view b);

// Sets Detected, and Risky with its reason for the bad driver file at or below the bad
// version. Never clears Risky or RiskReason.
VPNDriverRiskStatus classifyVPNDriverRisk(VPNDriverRiskStatus status);

// "; шлюз <gateway> обслуживается интерфейсом <alias or "не задан"> (индекс <n>)", appended to
// a risky verdict's reason.
std::string vpnDriverInterfaceText(const VPNDriverRiskStatus& status);

// The last element of the trimmed driver path.
std::string vpnDriverFileName(const VPNDriverRiskStatus& status);

// An adapter GUID without its braces ("{" and "}" removed at both ends).
std::string_view trimBraces(std::string_view guid);

// The trimmed text, or "не задан" when it is blank.
std::string textOrUnset(std::string_view text);

}  // namespace vk
