// The parts of the Linux build's outbound guard that tests reach directly.
//
// Loopback destinations always pass. One exception lets the demo's simulated network work: a
// destination named in VARDELKIN_WINSIM_PRIVATE_ADDRESSES passes while the process's network
// namespace has no interface but loopback. Such a namespace has no device a packet could leave
// through, so an address held on its loopback device (the demo's router DNS, VPN gateway and
// match DNS server) is as much a part of this machine as 127.0.0.1. Anything else is refused.
#pragma once

#include <functional>
#include <optional>
#include <string_view>

#include "base/result.h"

namespace vk::platform {

inline constexpr const char* kPrivateAddressesEnv = "VARDELKIN_WINSIM_PRIVATE_ADDRESSES";

// The bounds of that setting: longer text or more entries refuse every address it names.
inline constexpr std::size_t kMaxPrivateAddressesText = 1024;
inline constexpr std::size_t kMaxPrivateAddresses = 16;

// The verdict for one destination: privateAddresses is the setting's text (nullopt: unset), and
// onlyLoopback tells whether the process's network has no interface but loopback; it is asked
// only for a destination the setting names.
Status outboundVerdict(std::string_view ip, std::optional<std::string_view> privateAddresses,
                       const std::function<bool()>& onlyLoopback);

// Whether every network interface the process sees is a loopback one; false when they cannot be
// listed.
bool networkHasOnlyLoopback();

}  // namespace vk::platform
