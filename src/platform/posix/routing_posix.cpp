// The best route over the simulated machine's routing table.
#include "platform/routing.h"
#include "winsim/routing_state.h"
#include "winsim/state.h"

namespace vk::platform {

Result<BestRoute> bestRouteTo(const IPv4Bytes& destination) {
  auto dir = winsim::stateDirFromEnv();
  if (!dir) return fail(dir.error());
  auto state = winsim::simRoutingStateOfThisThread(*dir);
  if (!state) return fail(state.error());
  auto route = winsim::simBestRoute((*state)->routes, destination);
  // ERROR_NETWORK_UNREACHABLE, as GetBestRoute2 reports it.
  if (!route) {
    return fail(
        "The network location cannot be reached. For information about network troubleshooting, see Windows "
        "Help.");
  }
  BestRoute out;
  out.interfaceIndex = route->ifIndex;
  out.nextHop = route->nextHop;
  out.prefixLength = route->prefixLength;
  for (const winsim::SimInterfaceAddress& a : (*state)->addresses) {
    if (a.ifIndex == route->ifIndex) {
      out.sourceAddress = a.address;
      break;
    }
  }
  return out;
}

}  // namespace vk::platform
