/*
 * Turns the system's route choice for an IPv4 address into a DNSRouteChoice, classifies an address
 * within its link's subnet, and renders outcomes as text. Next hop and source become dotted
 * strings here, and the route decisions compare them as strings, so their form must stay that of
 * formatIPv4. The route.exe runner and the gateway check serve the step that changes the table.
 */
#include "dnsproxy/dns_routes.h"

#include "base/format.h"
#include "base/ip_address.h"
#include "base/text.h"
#include "platform/routing.h"

namespace vk {

Result<DNSRouteChoice> nativeDNSSelectedRoute(std::string_view address) {
  auto ip = parseIPv4OrMapped(address);
  if (!ip) return fail(sformat("неверный IPv4-адрес: %s", address));
  auto route = platform::bestRouteTo(*ip);
  if (!route) return fail(route.error().wrap(sformat("GetBestRoute2(%s)", address)));
  // Both are optional and dereferenced below, so a route lacking either ends as an error.
  if (!route->nextHop || !route->sourceAddress) return fail(sformat("Windows не вернула IPv4-маршрут к %s", address));
  return DNSRouteChoice{.interfaceIndex = route->interfaceIndex,
                        .nextHop = formatIPv4(*route->nextHop),
                        .sourceAddress = formatIPv4(*route->sourceAddress),
                        .prefixLength = route->prefixLength};
}

// The returned function keeps a reference to runner, which must outlive it; the timeout is copied.
DNSRouteExeRunnerFn routeExeRunner(platform::ProcessRunner& runner, std::chrono::milliseconds timeout) {
  return [&runner, timeout](const std::vector<std::string>& args) {
    return runHiddenCommandWithTimeout(runner, timeout, "route.exe", args);
  };
}

std::string_view dnsRouteResultWord(DNSRouteResult result) {
  switch (result) {
    case DNSRouteResult::added:
      return "added";
    case DNSRouteResult::already:
      return "already";
    case DNSRouteResult::existing:
      return "existing";
    case DNSRouteResult::skipped:
      return "skipped";
    case DNSRouteResult::failed:
      return "failed";
    case DNSRouteResult::retryLater:
      return "retry_later";
    case DNSRouteResult::retainedUpstream:
      return "retained_upstream";
    case DNSRouteResult::retainedApp:
      return "retained_app";
    case DNSRouteResult::retainedShared:
      return "retained_shared";
    case DNSRouteResult::absent:
      return "absent";
    case DNSRouteResult::removed:
      return "removed";
    case DNSRouteResult::gatewayUnavailable:
      return "gateway_unavailable";
  }
  // Reached only by a value outside the enumerators; without a default label, a compiler can warn
  // of a missing case.
  return "failed";
}

std::string dnsRouteResultText(std::string_view address, const DNSRouteOutcome& outcome) {
  std::string text = std::string(address) + "=" + std::string(dnsRouteResultWord(outcome.result));
  if (outcome.error) text += ":" + outcome.error->message();
  return text;
}

LinkAddressKind linkAddressKind(const DNSRouteChoice& route, std::string_view address) {
  const auto ip = parseIPv4(address);
  // A /0 would shift by 32 bits below, which is undefined, and /31 and /32 set no network or
  // broadcast address apart. Text that does not parse also counts as a host.
  if (!ip || route.prefixLength <= 0 || route.prefixLength >= 31) return LinkAddressKind::host;
  const std::uint32_t value =
      (std::uint32_t{(*ip)[0]} << 24) | (std::uint32_t{(*ip)[1]} << 16) | (std::uint32_t{(*ip)[2]} << 8) | (*ip)[3];
  // For a /29 this is 7: a last octet of 8 leaves 0 (network), 15 leaves 7 (broadcast), 10 leaves
  // 2 (host).
  const std::uint32_t hostBits = (1u << (32 - route.prefixLength)) - 1;
  if ((value & hostBits) == 0) return LinkAddressKind::network;
  if ((value & hostBits) == hostBits) return LinkAddressKind::broadcast;
  return LinkAddressKind::host;
}

Status checkGatewayAddress(std::string_view gateway) {
  // Dotted form only: anything else could reach route.exe or ping.exe as an option.
  if (!parseIPv4(gateway)) return fail(sformat("VPN-шлюз %q не является IPv4-адресом", gateway));
  return {};
}

}  // namespace vk
