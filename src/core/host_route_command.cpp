#include "core/host_route_command.h"

#include <array>

namespace vk {
namespace {

constexpr const char* kHostMask = "255.255.255.255";
// Where the arguments name the route: the verb, the address, MASK and the mask, the gateway.
constexpr std::size_t kVerbAt = 0;
constexpr std::size_t kAddressAt = 1;
constexpr std::size_t kGatewayAt = 4;

// route.exe's word for each verb, in the enum's order.
constexpr std::array<const char*, 3> kVerbWords{"ADD", "CHANGE", "DELETE"};

const char* verbWord(HostRouteVerb verb) { return kVerbWords[static_cast<std::size_t>(verb)]; }

}  // namespace

std::vector<std::string> routeExeArgs(const HostRouteCommand& command) {
  std::vector<std::string> args{verbWord(command.verb), command.address, "MASK", kHostMask, command.gateway};
  if (command.metric) {
    args.emplace_back("METRIC");
    args.push_back(std::to_string(*command.metric));
  }
  if (command.interfaceIndex) {
    args.emplace_back("IF");
    args.push_back(std::to_string(*command.interfaceIndex));
  }
  return args;
}

std::optional<MadeHostRoute> hostRouteMadeBy(const std::vector<std::string>& args) {
  if (args.size() <= kGatewayAt) return std::nullopt;
  if (args[kVerbAt] != verbWord(HostRouteVerb::add) && args[kVerbAt] != verbWord(HostRouteVerb::change)) {
    return std::nullopt;
  }
  return MadeHostRoute{args[kAddressAt], args[kGatewayAt]};
}

}  // namespace vk
