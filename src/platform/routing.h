// The system's own choice of route for one IPv4 destination (GetBestRoute2 with only the
// destination given).
#pragma once

#include <cstdint>
#include <optional>

#include "base/ip_address.h"
#include "base/result.h"

namespace vk::platform {

struct BestRoute {
  std::uint32_t interfaceIndex = 0;
  // Empty when the system gave an address of another family.
  std::optional<IPv4Bytes> nextHop;  // 0.0.0.0 for a destination on the link
  std::optional<IPv4Bytes> sourceAddress;
  int prefixLength = 0;  // of the chosen route's destination
};

// Fails with the system's error text when no route leads to the destination.
Result<BestRoute> bestRouteTo(const IPv4Bytes& destination);

// While one lives on a thread, that thread's look-ups may answer from one reading of the routing
// table, so that the look-ups of one decision see the same table and read it once. A system
// that answers each look-up from its live table (Windows) ignores it. Nests; not shared between
// threads.
class RouteLookupsTogether {
 public:
  RouteLookupsTogether();
  ~RouteLookupsTogether();
  RouteLookupsTogether(const RouteLookupsTogether&) = delete;
  RouteLookupsTogether& operator=(const RouteLookupsTogether&) = delete;
};

}  // namespace vk::platform
