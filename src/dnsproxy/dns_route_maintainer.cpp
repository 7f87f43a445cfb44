#include "dnsproxy/dns_route_maintainer.h"

#include "base/format.h"
#include "base/ip_address.h"
#include "base/text.h"

namespace vk {
namespace {

bool throughGateway(const DNSRouteChoice& route, std::uint32_t gatewayIndex, const std::string& gateway) {
  return route.interfaceIndex != 0 && route.interfaceIndex == gatewayIndex && route.nextHop == gateway;
}

}  // namespace

std::size_t dnsRouteMaintainer::failureMemoSize() const {
  std::lock_guard lock(dnsRouteMaintainerMu);
  return dnsRouteFailureMemo.size();
}

void dnsRouteMaintainer::noteFailureLocked(const std::string& key, std::chrono::steady_clock::time_point now) {
  if (dnsRouteFailureMemo.size() > kDNSRouteFailureMemoLimit) dnsRouteFailureMemo.clear();
  dnsRouteFailureMemo[key] = now;
}

DNSRouteOutcome dnsRouteMaintainer::ensure(const DNSRouteLookupFn& lookup, const DNSRouteExeRunnerFn& runner,
                                           const std::string& address, const std::string& gateway, const Clock& clock) {
  // Both become route.exe arguments: only dotted IPv4 texts get that far.
  if (Status st = checkGatewayAddress(gateway); !st) return {"failed", st.error()};
  if (!parseIPv4(address)) return {"failed", Error(sformat("неверный IPv4-адрес: %s", address))};

  std::lock_guard lock(dnsRouteMaintainerMu);
  auto gatewayRoute = lookup(gateway);
  if (!gatewayRoute) return {"failed", gatewayRoute.error()};
  if (gatewayRoute->interfaceIndex == 0 || gatewayRoute->nextHop != "0.0.0.0") {
    return {"failed", Error(sformat("VPN-шлюз %s не подключён непосредственно к интерфейсу", gateway))};
  }
  const std::uint32_t gatewayIndex = gatewayRoute->interfaceIndex;
  auto current = lookup(address);
  if (!current) return {"failed", current.error()};
  const std::string key = address + "|" + gateway + "|" + std::to_string(gatewayIndex);
  if (address == gateway || throughGateway(*current, gatewayIndex, gateway)) {
    dnsRouteFailureMemo.erase(key);
    return {"already", std::nullopt};
  }
  if (auto it = dnsRouteFailureMemo.find(key);
      it != dnsRouteFailureMemo.end() && clock.steadyNow() - it->second < kDNSRouteRetryHoldBack) {
    return {"retry_later", Error(sformat("повтор исправления маршрута %s отложен после ошибки", address))};
  }

  const std::vector<std::string> tail = {address, "MASK", "255.255.255.255",           gateway, "METRIC",
                                         "1",     "IF",   std::to_string(gatewayIndex)};
  auto runVerb = [&](const char* verb) {
    std::vector<std::string> args{verb};
    args.insert(args.end(), tail.begin(), tail.end());
    return runner(args);
  };
  std::string result = "added";
  CommandRun run = runVerb("ADD");
  if (!run.ok() && current->prefixLength == 32 && current->interfaceIndex == gatewayIndex) {
    result = "changed";
    run = runVerb("CHANGE");
  }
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
    noteFailureLocked(key, clock.steadyNow());
    return {"failed", std::move(failure)};
  }
  dnsRouteFailureMemo.erase(key);
  return {result, std::nullopt};
}

}  // namespace vk
