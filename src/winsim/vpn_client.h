// The SoftEther VPN Client on the simulated machine: its virtual adapter ("Neo" adapter) with
// the class key entry and the driver service, the driver file with its version resource, and
// the client service "SEVPNCLIENT" with its process. Tests install it with the parts they need
// changed.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "winsim/state.h"
#include "winsim/version_resource.h"

namespace vk::winsim {

inline constexpr const char* kNetworkAdapterClassKey =
    "HKLM\\SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}";
inline constexpr const char* kVPNClientServiceName = "SEVPNCLIENT";

struct VPNClientOptions {
  // The virtual adapter's name: component id "neoadapter_<name>", driver service "Neo_<name>".
  std::string adapterName = "VPN";
  std::string adapterGUID = "{5C1E9A3B-7D24-4F61-9E0A-3B8C2D4E6F10}";
  std::uint32_t ifIndex = 23;
  std::string address = "127.0.101.2";  // with a /24 prefix; the gateway is on that link
  std::string classSubkey = "0007";
  bool classServiceValue = true;  // the class key entry names its "Service"
  FileVersionParts driverVersion{4, 25, 0, 9658};
  std::string driverFileName = "Neo6_x64_VPN.sys";
  bool driverFilePresent = true;
  bool driverRunning = true;
  bool clientInstalled = true;
  bool clientRunning = true;
  std::uint32_t clientPid = 4100;
};

// Adds every part; parts that exist already (same adapter index, same service) are replaced.
Status installVPNClient(const Machine& machine, const VPNClientOptions& options = {});

// One entry under the network adapter class key.
struct AdapterClassEntry {
  std::string subkey;  // "0001"
  std::string netCfgInstanceId;
  std::string componentId;
  std::string driverDesc;
  std::string service;  // no "Service" value when empty
};
Status addAdapterClassEntry(const Machine& machine, const AdapterClassEntry& entry);

// The driver file's path as Windows names it, and where it lies on the host.
std::string vpnDriverWindowsPath(const VPNClientOptions& options);

}  // namespace vk::winsim
