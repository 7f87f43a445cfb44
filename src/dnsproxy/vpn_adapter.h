// Whether a network adapter is a VPN client's, by what the machine says of it: its interface
// type and description, and its driver's class entry, read as the VPN driver check reads them.
// A VPN adapter's default route through a router is the tunnel's way out, whatever it costs,
// never a local network's.
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"
#include "dnsproxy/vpn_driver_inspect.h"

namespace vk {

struct VPNAdapterFacts {
  std::uint32_t ifType = 0;
  std::string description;
  NetworkAdapterRegistryInfo driver;  // empty when the adapter has no class entry
};

// A PPP or tunnel interface, the SoftEther VPN Client's adapter, or a description (Windows' or
// the driver's) that names a VPN or tunnel driver.
bool isVPNAdapter(const VPNAdapterFacts& facts);

// The facts of the interface's adapter, read natively; fails when no adapter has that index.
Result<bool> nativeIsVPNAdapter(std::uint32_t interfaceIndex);

}  // namespace vk
