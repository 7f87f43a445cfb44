// The best route over the simulated machine's routing table.
#include <nlohmann/json.hpp>

#include "platform/routing.h"
#include "winsim/routing_table.h"
#include "winsim/state.h"

namespace vk::platform {

Result<BestRoute> bestRouteTo(const IPv4Bytes& destination) {
  auto machine = winsim::Machine::openFromEnv();
  if (!machine) return fail(machine.error());
  auto network = machine->readState(winsim::Doc::network);
  if (!network) return fail(network.error());
  auto route = winsim::simBestRoute(*network, destination);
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
  for (const winsim::SimInterfaceAddress& a : winsim::simInterfaceAddresses(*network)) {
    if (a.ifIndex == route->ifIndex) {
      out.sourceAddress = a.address;
      break;
    }
  }
  return out;
}

}  // namespace vk::platform
