#include "dnsproxy/dns_route_maintainer.h"

#include "base/format.h"
#include "base/ip_address.h"
#include "base/text.h"
#include "core/host_route_command.h"
#include "platform/routing.h"

namespace vk {
namespace {

bool throughGateway(const DNSRouteChoice& route, std::uint32_t gatewayIndex, const std::string& gateway) {
  return route.interfaceIndex != 0 && route.interfaceIndex == gatewayIndex && route.nextHop == gateway;
}

// A neighbour on the gateway's own link is reached through the VPN adapter as it is.
bool onGatewayLink(const DNSRouteChoice& route, std::uint32_t gatewayIndex) {
  return route.nextHop == "0.0.0.0" && route.prefixLength > 0 && route.interfaceIndex == gatewayIndex;
}

// The system reaches the address without a router: it is this machine's own, or on one of its
// subnets. The gateway's own link is the VPN's: its neighbours are reached through the VPN anyway
// (no route needed), and its network and broadcast addresses are no hosts.
// A default route with no router (PPPoE, mobile broadband, any point-to-point adapter) leads
// everywhere, so it tells nothing of a local network.
std::optional<Error> ownLinkAddress(const DNSRouteChoice& route, std::uint32_t gatewayIndex,
                                    const std::string& address) {
  if (route.nextHop != "0.0.0.0") return std::nullopt;
  if (route.sourceAddress == address) {
    return Error(sformat("%s — адрес этого компьютера; через VPN-шлюз не направляется", address));
  }
  if (route.prefixLength == 0) return std::nullopt;
  if (route.interfaceIndex == gatewayIndex) {
    if (linkAddressKind(route, address) == LinkAddressKind::host) return std::nullopt;
    return Error(sformat("%s — адрес сети VPN-подключения, а не узла; через VPN-шлюз не направляется", address));
  }
  return Error(sformat("%s в локальной сети этого компьютера (интерфейс %d); через VPN-шлюз не направляется", address,
                       route.interfaceIndex));
}

// A host route to the address on another adapter: another program's (a VPN client's route to
// its own server, the user's). A /32 of the proxy's through the gateway would win by its metric
// and take that traffic into the VPN, so the address is left to it.
std::optional<Error> hostRouteElsewhere(const DNSRouteChoice& route, std::uint32_t gatewayIndex,
                                        const std::string& address) {
  if (route.prefixLength != 32 || route.interfaceIndex == gatewayIndex) return std::nullopt;
  return Error(sformat("%s уже направлен маршрутом %s/32 через %s (интерфейс %d); через VPN-шлюз не направляется",
                       address, address, route.nextHop, route.interfaceIndex));
}

// A host route on the gateway's adapter that does not lead through the gateway: every /32 of
// the proxy's does, so it is another program's, and it stays as it stands.
std::optional<DNSRouteOutcome> anotherHostRoute(const DNSRouteChoice& route, std::uint32_t gatewayIndex,
                                                const std::string& address) {
  if (route.prefixLength != 32 || route.interfaceIndex != gatewayIndex) return std::nullopt;
  return DNSRouteOutcome{
      DNSRouteResult::existing,
      Error(sformat("маршрут %s/32 через %s (интерфейс %d) проложен не DNS-прокси; оставлен как есть", address,
                    route.nextHop, route.interfaceIndex))};
}

}  // namespace

std::size_t dnsRouteMaintainer::failureMemoSize() const {
  std::lock_guard lock(dnsRouteFailureMemoMu);
  return dnsRouteFailureMemo.size();
}

std::string dnsRouteMaintainer::failureKey(const std::string& address, const std::string& gateway,
                                           std::uint32_t gatewayIndex) {
  return address + "|" + gateway + "|" + std::to_string(gatewayIndex);
}

void dnsRouteMaintainer::forgetFailure(const std::string& address, const std::string& gateway,
                                       std::uint32_t gatewayIndex) {
  // Every "already" forgets; there is almost never a failure to forget, and then the I/O
  // threads meet on no lock and make no key.
  if (failureCount_.load(std::memory_order_relaxed) == 0) return;
  const std::string key = failureKey(address, gateway, gatewayIndex);
  std::lock_guard lock(dnsRouteFailureMemoMu);
  dnsRouteFailureMemo.erase(key);
  failureCount_.store(dnsRouteFailureMemo.size(), std::memory_order_relaxed);
}

bool dnsRouteMaintainer::failedRecently(const std::string& key, std::chrono::steady_clock::time_point now) const {
  std::lock_guard lock(dnsRouteFailureMemoMu);
  auto it = dnsRouteFailureMemo.find(key);
  return it != dnsRouteFailureMemo.end() && now - it->second < kDNSRouteRetryHoldBack;
}

void dnsRouteMaintainer::noteFailure(const std::string& key, std::chrono::steady_clock::time_point now) {
  std::lock_guard lock(dnsRouteFailureMemoMu);
  if (dnsRouteFailureMemo.size() > kDNSRouteFailureMemoLimit) dnsRouteFailureMemo.clear();
  dnsRouteFailureMemo[key] = now;
  failureCount_.store(dnsRouteFailureMemo.size(), std::memory_order_relaxed);
}

std::variant<DNSRouteOutcome, dnsRouteMaintainer::Seen> dnsRouteMaintainer::look(const DNSRouteLookupFn& lookup,
                                                                                 const std::string& address,
                                                                                 const std::string& gateway) {
  // Both answers come from one reading of the table: the decision is made on one table, and the
  // simulated machine reads it once.
  platform::RouteLookupsTogether together;
  auto gatewayRoute = lookup(gateway);
  if (!gatewayRoute) return DNSRouteOutcome{DNSRouteResult::failed, gatewayRoute.error()};
  if (gatewayRoute->interfaceIndex == 0 || gatewayRoute->nextHop != "0.0.0.0") {
    return DNSRouteOutcome{DNSRouteResult::failed,
                           Error(sformat("VPN-шлюз %s не подключён непосредственно к интерфейсу", gateway))};
  }
  Seen seen;
  seen.gatewayIndex = gatewayRoute->interfaceIndex;
  auto current = lookup(address);
  if (!current) return DNSRouteOutcome{DNSRouteResult::failed, current.error()};
  seen.current = std::move(*current);
  seen.onOwnLink = ownLinkAddress(seen.current, seen.gatewayIndex, address);
  seen.already = !seen.onOwnLink && (address == gateway || throughGateway(seen.current, seen.gatewayIndex, gateway) ||
                                     onGatewayLink(seen.current, seen.gatewayIndex));
  if (!seen.already && !seen.onOwnLink) seen.onOwnLink = hostRouteElsewhere(seen.current, seen.gatewayIndex, address);
  if (!seen.already && !seen.onOwnLink) seen.another = anotherHostRoute(seen.current, seen.gatewayIndex, address);
  return seen;
}

std::optional<DNSRouteOutcome> dnsRouteMaintainer::ensureWithoutWaiting(const DNSRouteLookupFn& lookup,
                                                                        const std::string& address,
                                                                        const std::string& gateway) {
  if (!checkGatewayAddress(gateway) || !parseIPv4(address)) return std::nullopt;
  auto looked = look(lookup, address, gateway);
  const Seen* seen = std::get_if<Seen>(&looked);
  if (seen != nullptr && seen->onOwnLink) return DNSRouteOutcome{DNSRouteResult::skipped, seen->onOwnLink};
  if (seen != nullptr && seen->another) return seen->another;
  if (seen == nullptr || !seen->already) return std::nullopt;
  forgetFailure(address, gateway, seen->gatewayIndex);
  return DNSRouteOutcome{DNSRouteResult::already, std::nullopt};
}

DNSRouteOutcome dnsRouteMaintainer::ensure(const DNSRouteLookupFn& lookup, const DNSRouteExeRunnerFn& runner,
                                           const std::string& address, const std::string& gateway, const Clock& clock) {
  // Both become route.exe arguments: only dotted IPv4 texts get that far.
  if (Status st = checkGatewayAddress(gateway); !st) return {DNSRouteResult::failed, st.error()};
  if (!parseIPv4(address)) return {DNSRouteResult::failed, Error(sformat("неверный IPv4-адрес: %s", address))};

  std::lock_guard lock(dnsRouteMaintainerMu);
  auto looked = look(lookup, address, gateway);
  if (auto* outcome = std::get_if<DNSRouteOutcome>(&looked)) return std::move(*outcome);
  const Seen& seen = std::get<Seen>(looked);
  const std::uint32_t gatewayIndex = seen.gatewayIndex;
  if (seen.already) {
    forgetFailure(address, gateway, gatewayIndex);
    return {DNSRouteResult::already, std::nullopt};
  }
  if (seen.onOwnLink) return {DNSRouteResult::skipped, seen.onOwnLink};
  if (seen.another) return *seen.another;
  const std::string key = failureKey(address, gateway, gatewayIndex);
  if (failedRecently(key, clock.steadyNow())) {
    return {DNSRouteResult::retryLater, Error(sformat("повтор исправления маршрута %s отложен после ошибки", address))};
  }

  const CommandRun run = runner(routeExeArgs({.verb = HostRouteVerb::add,
                                              .address = address,
                                              .gateway = gateway,
                                              .metric = 1,
                                              .interfaceIndex = gatewayIndex}));
  std::optional<Error> failure;
  if (!run.ok()) {
    failure = Error(sformat("маршрут %s: %s %s", address, run.status.error().message(), run.output));
  } else if (auto proof = lookup(address); !proof) {
    failure = proof.error();
  } else if (!throughGateway(*proof, gatewayIndex, gateway)) {
    failure = Error(sformat("Windows всё ещё направляет %s через %s, интерфейс %d", address, proof->nextHop,
                            proof->interfaceIndex));
  }
  if (failure) {
    noteFailure(key, clock.steadyNow());
    return {DNSRouteResult::failed, std::move(failure)};
  }
  forgetFailure(address, gateway, gatewayIndex);
  return {DNSRouteResult::added, std::nullopt};
}

}  // namespace vk
