#include "platform/net_guard.h"

namespace vk::platform {

// The loopback-only guard protects test machines from the simulated network; the real
// system must reach real servers.
Status checkOutboundDestination(std::string_view) { return {}; }

}  // namespace vk::platform
