#include "dnsproxy/dns_proxy_routes.h"

#include "core/base/format.h"
#include "core/base/text.h"
#include "core/service_log.h"
#include "dnsproxy/dns_match.h"
#include "systemdns/dns_upstreams.h"

namespace vk {

DNSProxyRoutes::DNSProxyRoutes(DNSProxyRunState& state, DNSDomainCache& cache, ActiveDNSProxyConfig& liveConfig,
                               const Clock& clock, DNSProxyRoutesHooks hooks)
    : state_(state), cache_(cache), liveConfig_(liveConfig), clock_(clock), hooks_(std::move(hooks)) {
  if (!hooks_.lookup) hooks_.lookup = [](const std::string& a) { return nativeDNSSelectedRoute(a); };
}

void DNSProxyRoutes::log(const std::string& line) const {
  if (hooks_.log) {
    hooks_.log(line);
  } else {
    writeServiceLogLine(line);
  }
}

void DNSProxyRoutes::own(const std::string& routeKey) {
  std::lock_guard lock(state_.dnsProxyStateMu);
  dnsProxyOwnedRoutes.insert(routeKey);
}

dnsRouteOutcome DNSProxyRoutes::ensureActualDNSRoute(const std::string& address, const std::string& gateway) {
  if (!hooks_.routeExe) return {"failed", Error("route.exe не подключён")};
  return liveDNSRouteMaintainer.ensure(hooks_.lookup, hooks_.routeExe, address, gateway, clock_.now());
}

dnsRouteOutcome DNSProxyRoutes::addRouteForIP(const std::string& address, const std::string& domain,
                                              const VeskConfig& config) {
  if (!isRoutablePublicIPv4(address)) return {"skipped", std::nullopt};
  const std::string gateway = normalizedGateway(config);
  dnsRouteOutcome outcome = ensureActualDNSRoute(address, gateway);
  if (outcome.error || (outcome.result != "added" && outcome.result != "changed")) return outcome;
  const std::string key = address + "/32";
  own(key);
  log(sformat("DNS Proxy route verified: %s -> %s via %s result=%s", domain, key, gateway, outcome.result));
  return outcome;
}

dnsRouteOutcome DNSProxyRoutes::removeDNSProxyRouteIfUnused(const std::string& address, const std::string& domain,
                                                            const VeskConfig& config) {
  if (!isRoutablePublicIPv4(address)) return {"skipped", std::nullopt};
  const std::string gateway = normalizedGateway(config);
  if (address == dnsProxyMatchUpstreamIP(config)) return {"retained_upstream", std::nullopt};
  const std::string key = address + "/32";
  if (hooks_.appRouteManaged && hooks_.appRouteManaged(key)) return {"retained_app", std::nullopt};
  {
    std::lock_guard lock(state_.dnsProxyStateMu);
    if (cache_.holdsAddressLocked(address)) return {"retained_shared", std::nullopt};
    if (!dnsProxyOwnedRoutes.contains(key)) return {"absent", std::nullopt};
    dnsProxyOwnedRoutes.erase(key);
  }
  CommandRun run;
  if (Status st = checkGatewayAddress(gateway); !st) {
    run.status = fail(st.error());
  } else if (!hooks_.routeExe) {
    run.status = fail("route.exe не подключён");
  } else {
    run = hooks_.routeExe({"DELETE", address, "MASK", "255.255.255.255", gateway});
  }
  if (!run.ok()) {
    own(key);
    const Error error(sformat("DELETE: %v %s", run.status.error(), trimSpace(run.output)));
    log(sformat("DNS Proxy stale route remove failed %s -> %s: %v", domain, key, error));
    return {"failed", error};
  }
  log(sformat("DNS Proxy stale route removed: %s -> %s via %s", domain, key, gateway));
  return {"removed", std::nullopt};
}

bool DNSProxyRoutes::retainRouteForDNS(const std::string& address) {
  if (state_.dnsProxyRunning.load() == 0) return false;
  const LiveConfigSnapshot live = liveConfig_.currentServiceDNSProxyConfig();
  const std::string upstream = dnsProxyMatchUpstreamIP(*live.config);
  std::lock_guard lock(state_.dnsProxyStateMu);
  if (address != upstream && !cache_.holdsAddressLocked(address)) return false;
  dnsProxyOwnedRoutes.insert(address + "/32");
  return true;
}

void DNSProxyRoutes::noteUpstreamRoute(const std::string& target, const std::string& gateway,
                                       const dnsRouteOutcome& outcome) {
  std::lock_guard lock(state_.dnsProxyStateMu);
  upstreamRoute_ = {.target = target,
                    .gateway = gateway,
                    .result = outcome.result,
                    .error = outcome.error ? outcome.error->message() : std::string(),
                    .at = clock_.now()};
}

dnsRouteOutcome DNSProxyRoutes::ensureDNSProxyMatchUpstreamRouteWithGateway(bool gatewayAvailable,
                                                                            const VeskConfig& config) {
  const std::string gateway = normalizedGateway(config);
  const std::string upstream = dnsProxyMatchUpstreamIP(config);
  const std::string key = upstream + "/32";
  dnsRouteOutcome outcome;
  if (Status st = checkGatewayAddress(gateway); !st) {
    outcome = {"failed", st.error()};
  } else if (!gatewayAvailable) {
    log(sformat("DNS Proxy upstream route blocked: gateway %s is unavailable, target=%s", gateway, key));
    outcome = {"gateway_unavailable", std::nullopt};
  } else {
    outcome = ensureActualDNSRoute(upstream, gateway);
    if (!outcome.error && (outcome.result == "added" || outcome.result == "changed")) {
      own(key);
      log(sformat("DNS Proxy matched-query upstream route: %s via %s result=%s", key, gateway, outcome.result));
    }
  }
  noteUpstreamRoute(key, gateway, outcome);
  return outcome;
}

dnsRouteOutcome DNSProxyRoutes::ensureDNSProxyMatchUpstreamRoute(const VeskConfig& config) {
  const std::string gateway = normalizedGateway(config);
  // A gateway that is no address is refused before anything runs, the probe included.
  const bool available = checkGatewayAddress(gateway) &&
                         (!hooks_.gatewayAvailable || hooks_.gatewayAvailable(gateway, kDNSUpstreamGatewayProbeAge));
  return ensureDNSProxyMatchUpstreamRouteWithGateway(available, config);
}

Status DNSProxyRoutes::dnsProxyUpstreamReadinessError(const dnsRouteOutcome& outcome, const VeskConfig& config) const {
  const std::string gateway = normalizedGateway(config);
  const std::string upstream = dnsProxyMatchUpstreamIP(config);
  if (outcome.error) {
    return fail(
        outcome.error->wrap(sformat("не удалось направить DNS совпадений %s через VPN-шлюз %s", upstream, gateway)));
  }
  const std::string result(trimSpace(outcome.result));
  if (result == "added" || result == "already" || result == "changed") return {};
  if (result == "gateway_unavailable") {
    return fail(sformat("VPN-шлюз %s недоступен; локальный DNS не включён", gateway));
  }
  return fail(
      sformat("маршрут к DNS совпадений %s через VPN-шлюз %s не готов (результат: %s); локальный DNS не включён",
              upstream, gateway, result));
}

std::size_t DNSProxyRoutes::currentDNSProxyRoutesCount() const {
  std::lock_guard lock(state_.dnsProxyStateMu);
  return dnsProxyOwnedRoutes.size();
}

std::set<std::string> DNSProxyRoutes::ownedRoutes() const {
  std::lock_guard lock(state_.dnsProxyStateMu);
  return dnsProxyOwnedRoutes;
}

void DNSProxyRoutes::forgetOwnedRoutes() {
  std::lock_guard lock(state_.dnsProxyStateMu);
  dnsProxyOwnedRoutes.clear();
}

DNSUpstreamRouteStatus DNSProxyRoutes::currentDNSUpstreamRouteStatus() const {
  std::lock_guard lock(state_.dnsProxyStateMu);
  return upstreamRoute_;
}

}  // namespace vk
