// route.exe's arguments for the one kind of route the service makes and removes: an IPv4 host
// route (mask 255.255.255.255) through a gateway. Every caller builds them here, so the proxy's
// routes and the applications' routes reach route.exe in one form.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace vk {

enum class HostRouteVerb { add, change, remove };

struct HostRouteCommand {
  HostRouteVerb verb = HostRouteVerb::add;
  std::string address;
  std::string gateway;
  std::optional<std::uint32_t> metric;          // METRIC n
  std::optional<std::uint32_t> interfaceIndex;  // IF n
};

// "ADD|CHANGE|DELETE <address> MASK 255.255.255.255 <gateway> [METRIC n] [IF n]".
std::vector<std::string> routeExeArgs(const HostRouteCommand& command);

// The host route that route.exe arguments put in place: an ADD or CHANGE with at least the
// address, the mask and the gateway. Nothing for a deletion or anything else.
struct MadeHostRoute {
  std::string address;
  std::string gateway;
  bool operator==(const MadeHostRoute&) const = default;
};
std::optional<MadeHostRoute> hostRouteMadeBy(const std::vector<std::string>& args);

}  // namespace vk
