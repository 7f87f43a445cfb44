#include "dnsproxy/vpn_adapter.h"

#include <string_view>

#include "base/text.h"
#include "platform/network.h"

namespace vk {
namespace {

// Words of the descriptions VPN clients give their adapters ("VPN Client Adapter - VPN",
// "TAP-Windows Adapter V9", "WireGuard Tunnel", "Wintun Userspace Tunnel", ...).
constexpr std::string_view kVPNDescriptionWords[] = {"vpn",    "tap-windows", "tap-win32", "wireguard",
                                                     "wintun", "openvpn",     "tunnel"};

bool namesVPNDriver(std::string_view description) {
  const std::string lower = toLower(description);
  for (std::string_view word : kVPNDescriptionWords) {
    if (lower.find(word) != std::string::npos) return true;
  }
  return false;
}

}  // namespace

bool isVPNAdapter(const VPNAdapterFacts& facts) {
  if (facts.ifType == platform::kIfTypePPP || facts.ifType == platform::kIfTypeTunnel) return true;
  if (isSoftEtherAdapter(facts.driver)) return true;
  return namesVPNDriver(facts.description) || namesVPNDriver(facts.driver.driverDesc);
}

Result<bool> nativeIsVPNAdapter(std::uint32_t interfaceIndex) {
  auto adapter = nativeAdapterIdentity(interfaceIndex);
  if (!adapter) return fail(adapter.error());
  VPNAdapterFacts facts{.ifType = adapter->ifType, .description = adapter->description, .driver = {}};
  // An adapter without a class entry is judged by what Windows says of it alone.
  if (auto driver = networkAdapterRegistryInfo(adapter->adapterName)) facts.driver = std::move(*driver);
  return isVPNAdapter(facts);
}

}  // namespace vk
