// The best route over the simulated machine's routing table.
#include "platform/routing.h"
#include "winsim/routing_state.h"
#include "winsim/state.h"

namespace vk::platform {
namespace {

// The table read by the first look-up of the outermost RouteLookupsTogether of this thread.
struct Together {
  int depth = 0;
  const winsim::SimRoutingState* state = nullptr;  // this thread's cached table, unread until then
};
thread_local Together together;

Result<const winsim::SimRoutingState*> routingState() {
  if (together.depth > 0 && together.state != nullptr) return together.state;
  auto dir = winsim::stateDirFromEnv();
  if (!dir) return fail(dir.error());
  auto state = winsim::simRoutingStateOfThisThread(*dir);
  if (!state) return fail(state.error());
  // Stays valid until this thread reads the table again, which it does not while together.
  if (together.depth > 0) together.state = *state;
  return *state;
}

}  // namespace

RouteLookupsTogether::RouteLookupsTogether() { ++together.depth; }

RouteLookupsTogether::~RouteLookupsTogether() {
  if (--together.depth == 0) together.state = nullptr;
}

Result<BestRoute> bestRouteTo(const IPv4Bytes& destination) {
  auto state = routingState();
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
