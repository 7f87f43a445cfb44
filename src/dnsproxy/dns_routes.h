// Host routes of the DNS proxy: the system's route choice for one address, the outcome of one
// route step, and the route.exe runner the steps go through.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/runners.h"

namespace vk {

struct DNSRouteChoice {
  std::uint32_t interfaceIndex = 0;
  std::string nextHop;  // "0.0.0.0" on the link
  std::string sourceAddress;
  int prefixLength = 0;
};

// Where an address falls on the subnet of the on-link route that leads to it: the subnet's own
// address, its broadcast address, or a host (also on a link with no subnet: a default route,
// /31, /32).
enum class LinkAddressKind { host, network, broadcast };
LinkAddressKind linkAddressKind(const DNSRouteChoice& route, std::string_view address);

// Fails with "неверный IPv4-адрес: %s", "GetBestRoute2(%s): %w" or
// "Windows не вернула IPv4-маршрут к %s".
Result<DNSRouteChoice> nativeDNSSelectedRoute(std::string_view address);

using DNSRouteLookupFn = std::function<Result<DNSRouteChoice>(const std::string& address)>;
// One route.exe run with these arguments; the output comes back also with an error.
using DNSRouteExeRunnerFn = std::function<CommandRun(const std::vector<std::string>& args)>;

// route.exe through the hidden runner with a deadline.
DNSRouteExeRunnerFn routeExeRunner(platform::ProcessRunner& runner, std::chrono::milliseconds timeout);

inline constexpr std::chrono::seconds kDNSRouteCommandTimeout{3};

// What one route step came to. Its word ("added", "retry_later", ...) is made only where it is
// shown or logged.
enum class DNSRouteResult {
  added,
  already,
  existing,
  skipped,
  failed,
  retryLater,
  retainedUpstream,
  retainedApp,
  retainedShared,
  absent,
  removed,
  gatewayUnavailable,
};
std::string_view dnsRouteResultWord(DNSRouteResult result);
// The route through the gateway stands.
inline bool dnsRouteInPlace(DNSRouteResult result) {
  return result == DNSRouteResult::added || result == DNSRouteResult::already;
}

// A route result and the error that may come with it.
struct DNSRouteOutcome {
  DNSRouteResult result = DNSRouteResult::failed;
  std::optional<Error> error;
};

// "203.0.113.10=added", or with the error "203.0.113.10=failed:<text>".
std::string dnsRouteResultText(std::string_view address, const DNSRouteOutcome& outcome);

// A gateway must be a dotted IPv4 address before it becomes an outside program's argument.
Status checkGatewayAddress(std::string_view gateway);

}  // namespace vk
