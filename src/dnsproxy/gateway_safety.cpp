/*
 * Turns pings of the VPN gateway into a decision whether it may be used, and stops routing and the
 * DNS proxy once it has been gone too long. A probe result is remembered for one gateway and
 * reused up to the age each caller accepts; it then feeds a state that blocks after
 * kGatewayFailSafeGrace of unbroken failure. Decisions made on request can start a block but not
 * lift it, which is left to the background check. The flight lock is taken before the probe
 * memory's lock, and the safety state has a lock of its own. Ages and outages are measured on the
 * steady clock, while wall times are kept for display.
 */
#include "dnsproxy/gateway_safety.h"

#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>

#include "base/format.h"
#include "base/ip_address.h"
#include "base/text.h"
#include "core/config_files.h"
#include "core/runners.h"
#include "core/service_log.h"

namespace vk {

namespace {

// Matches ASCII digits alone, so the bytes of a UTF-8 letter, possibly negative as char, are
// simply no digits; std::isdigit would be undefined for negative ones.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The address at `at` is not part of a longer number or address ("110.0.0.1", "10.0.0.12",
// "10.0.0.1.5"); letters and punctuation of any language may touch it.
bool standsAlone(std::string_view line, std::size_t at, std::size_t size) {
  if (at > 0 && (isDigit(line[at - 1]) || line[at - 1] == '.')) return false;
  const std::size_t end = at + size;
  if (end < line.size() && isDigit(line[end])) return false;
  // A dot ends the address unless a digit follows: "10.0.0.1." at the end of a sentence is
  // accepted, "10.0.0.1.5" is not.
  if (end + 1 < line.size() && line[end] == '.' && isDigit(line[end + 1])) return false;
  return true;
}

}  // namespace

bool pingOutputHasReplyFrom(std::string_view output, std::string_view gateway) {
  const auto ip = parseIPv4(trimSpace(gateway));
  if (!ip) return false;
  // ping prints the address in its own dotted form.
  const std::string address = formatIPv4(*ip);
  for (const std::string& line : splitRawLines(output)) {
    // The heading line of ping names the address too, without any reply having come; the TTL marks
    // a real echo reply.
    if (line.find("TTL=") == std::string::npos) continue;
    for (std::size_t at = line.find(address); at != std::string::npos; at = line.find(address, at + 1)) {
      if (standsAlone(line, at, address.size())) return true;
    }
  }
  return false;
}

bool checkGatewayQuiet(platform::ProcessRunner& runner, std::string_view gateway) {
  const std::string_view trimmed = trimSpace(gateway);
  // Only a dotted IPv4 address reaches the command line; a host name or empty text counts as
  // unavailable without starting a process.
  if (trimmed.empty() || !parseIPv4(trimmed)) return false;
  const std::string target(trimmed);
  // Two echo requests, each given 1500 ms, and one reply is enough. The deadline limits the
  // process as a whole.
  CommandRun run =
      runHiddenCommandWithTimeout(runner, std::chrono::duration_cast<std::chrono::milliseconds>(kGatewayPingDeadline),
                                  "ping.exe", {"-n", "2", "-w", "1500", target});
  // Windows ends with 0 also when the only replies are "Destination host unreachable"; the
  // output is UTF-8 by now, whatever the console's language and code page.
  return run.ok() && pingOutputHasReplyFrom(run.output, target);
}

std::string vpnGatewayUnavailableMessage(const VeskConfig& config) {
  return sformat("VPN-шлюз %s недоступен; DNS-прокси и автоматическая маршрутизация приостановлены",
                 normalizedGateway(config));
}

// One thread, so posted checks never overlap. The mutex lets several threads wait for the pool
// without joining it at the same time.
struct ServiceGatewaySafety::Worker {
  std::mutex joinMu;
  boost::asio::thread_pool pool{1};
};

ServiceGatewaySafety::ServiceGatewaySafety(DNSProxyRunState& state, const std::atomic<int>& serviceStopping,
                                           const Clock& clock, Probe probe, GatewayFailSafeHooks hooks)
    : state_(state),
      serviceStopping_(serviceStopping),
      clock_(clock),
      probe_(std::move(probe)),
      hooks_(std::move(hooks)),
      worker_(std::make_unique<Worker>()) {}

// The posted check uses this object, so it has to finish before the members are destroyed.
ServiceGatewaySafety::~ServiceGatewaySafety() { waitForBackgroundCheck(); }

void ServiceGatewaySafety::waitForBackgroundCheck() {
  std::lock_guard lock(worker_->joinMu);
  worker_->pool.join();
}

void ServiceGatewaySafety::log(const std::string& line) const {
  if (hooks_.log) {
    hooks_.log(line);
  } else {
    writeServiceLogLine(line);
  }
}

// Looks in the memory, then queues on the flight lock, looks again and only then pings, so callers
// arriving together share one ping. The memory's lock is not held during the ping, which keeps
// readers that do not wait from stalling. With a maxAge of 0 no result is fresh, and the caller
// pings even after having waited.
bool ServiceGatewaySafety::serviceGatewayAvailable(std::string_view gatewayText, std::chrono::nanoseconds maxAge) {
  const std::string gateway(trimSpace(gatewayText));
  if (gateway.empty()) return false;
  // The service's check pings every 2 s and a ping takes a second or more: a caller that would
  // take the remembered result after that ping anyway does not wait a second for it (a
  // matched DNS query among them).
  if (std::optional<bool> remembered = serviceGatewayAvailableWithoutWaiting(gateway, maxAge)) return *remembered;
  std::lock_guard flight(serviceGatewayProbeFlightMu);
  {
    // The ping this caller waited for may have left a result young enough.
    std::lock_guard lock(serviceGatewayProbeMu);
    if (std::optional<bool> remembered = freshProbeLocked(gateway, maxAge)) return *remembered;
  }
  // Without a probe the gateway counts as unavailable. A failure is remembered just like a
  // success.
  const bool available = probe_ && probe_(gateway);
  std::lock_guard lock(serviceGatewayProbeMu);
  probeGateway_ = gateway;
  probeAvailable_ = available;
  probeCheckedAt_ = clock_.now();
  probeCheckedSteady_ = clock_.steadyNow();
  return available;
}

// Reads the memory alone, never the flight lock.
std::optional<bool> ServiceGatewaySafety::serviceGatewayAvailableWithoutWaiting(std::string_view gatewayText,
                                                                                std::chrono::nanoseconds maxAge) {
  const std::string gateway(trimSpace(gatewayText));
  // An empty gateway is a firm "unavailable", unlike nullopt, which means that nothing young
  // enough is remembered.
  if (gateway.empty()) return false;
  std::lock_guard lock(serviceGatewayProbeMu);
  return freshProbeLocked(gateway, maxAge);
}

// The caller holds serviceGatewayProbeMu.
std::optional<bool> ServiceGatewaySafety::freshProbeLocked(const std::string& gateway,
                                                           std::chrono::nanoseconds maxAge) const {
  // An age equal to maxAge is still fresh, so 0 needs its own test: a result stored at the same
  // clock reading would otherwise pass. A zero probeCheckedAt_ means no probe has run yet.
  const bool fresh = maxAge.count() > 0 && equalFold(probeGateway_, gateway) &&
                     probeCheckedAt_ != std::chrono::system_clock::time_point{} &&
                     clock_.steadyNow() - probeCheckedSteady_ <= maxAge;
  if (!fresh) return std::nullopt;
  return probeAvailable_;
}

// Moves the state by one result. Failures at 0, 4 and 8 s give UnavailableFor of 0, 4 and 8 s; a
// success at 6 s would clear the start, and the failure at 8 s would count from 0 again.
gatewaySafetyDecision ServiceGatewaySafety::updateServiceGatewaySafety(std::string_view gatewayText, bool routeEnabled,
                                                                       bool available, bool allowRelease) {
  const std::string gateway(trimSpace(gatewayText));
  std::lock_guard lock(serviceGatewaySafetyMu);
  // Read under the lock: an update that waited for another one must not go back in time.
  const auto at = clock_.now();
  const auto steadyAt = clock_.steadyNow();
  gatewaySafetyDecision d;
  d.Available = available;
  serviceGatewaySafetyState& s = serviceGatewaySafety;
  // Copies Blocked to the atomic flag on every return path. It is declared after the lock, so it
  // is destroyed first and the store happens while the lock is still held; the reference makes it
  // see the final value.
  struct Mirror {
    std::atomic<bool>& flag;
    const bool& blocked;
    ~Mirror() { flag.store(blocked, std::memory_order_release); }
  } mirror{anyBlocked_, s.Blocked};
  // With routing off or no gateway there is nothing to guard, so a running outage and even a block
  // are forgotten.
  if (!routeEnabled || gateway.empty()) {
    s = {};
    return d;
  }
  // Another gateway starts with a clean state: the outage of the former one must not count against
  // it.
  if (!equalFold(s.Gateway, gateway)) s = {.Gateway = gateway};
  if (available) {
    // The gateway answers again, but this caller may not lift the block; the state, including the
    // start of the outage, stays as it was.
    if (s.Blocked && !allowRelease) {
      d.Allowed = false;
      d.Blocked = true;
      return d;
    }
    // Has to be read before Blocked is cleared below. An outage that never reached the grace ends
    // here too, with Released false.
    d.Released = s.Blocked;
    s.UnavailableSince = {};
    s.Blocked = false;
    return d;
  }
  if (s.UnavailableSince == std::chrono::system_clock::time_point{}) {
    s.UnavailableSince = at;
    unavailableSinceSteady_ = steadyAt;
  }
  d.UnavailableSince = s.UnavailableSince;
  d.UnavailableFor = std::max(std::chrono::nanoseconds(0),
                              std::chrono::duration_cast<std::chrono::nanoseconds>(steadyAt - unavailableSinceSteady_));
  if (d.UnavailableFor >= kGatewayFailSafeGrace) {
    // True only for the update that crosses the grace; later failures report Blocked alone.
    d.NewlyBlocked = !s.Blocked;
    s.Blocked = true;
  }
  d.Blocked = s.Blocked;
  d.Allowed = !s.Blocked;
  return d;
}

bool ServiceGatewaySafety::serviceGatewaySafetyAllows(std::string_view gatewayText) const {
  // While nothing is blocked, callers pay for one atomic load and no lock. The flag does not say
  // which gateway is blocked, so a set flag still needs the comparison under the lock.
  if (!anyBlocked_.load(std::memory_order_acquire)) return true;
  const std::string_view gateway = trimSpace(gatewayText);
  std::lock_guard lock(serviceGatewaySafetyMu);
  return gateway.empty() || !equalFold(serviceGatewaySafety.Gateway, gateway) || !serviceGatewaySafety.Blocked;
}

serviceGatewaySafetyState ServiceGatewaySafety::serviceGatewaySafetySnapshot(std::string_view gatewayText) const {
  const std::string_view gateway = trimSpace(gatewayText);
  std::lock_guard lock(serviceGatewaySafetyMu);
  if (gateway.empty() || !equalFold(serviceGatewaySafety.Gateway, gateway)) return {};
  return serviceGatewaySafety;
}

// Gives the last result however old it is; a gateway other than the remembered one gets an empty
// record.
ServiceGatewayProbeRecord ServiceGatewaySafety::serviceGatewayProbeSnapshot(std::string_view gatewayText) const {
  const std::string_view gateway = trimSpace(gatewayText);
  std::lock_guard lock(serviceGatewayProbeMu);
  if (gateway.empty() || !equalFold(probeGateway_, gateway) ||
      probeCheckedAt_ == std::chrono::system_clock::time_point{}) {
    return {};
  }
  return {.known = true, .available = probeAvailable_, .checkedAt = probeCheckedAt_};
}

gatewaySafetyDecision ServiceGatewaySafety::serviceGatewayDecision(std::chrono::nanoseconds maxAge,
                                                                   const VeskConfig& config) {
  const bool routeEnabled = config.DNSProxyEnabled || config.AppAutoRouteEnabled;
  // With both features off no ping is sent, and the update resets the state whatever this value
  // is.
  const bool available = !routeEnabled || serviceGatewayAvailable(config.Gateway, maxAge);
  return updateServiceGatewaySafety(config.Gateway, routeEnabled, available, false);
}

std::pair<bool, bool> ServiceGatewaySafety::enforceServiceGatewayDNSFailSafe(const gatewaySafetyDecision& decision,
                                                                             const VeskConfig& config) {
  // A missing hook counts as "yes": when it can't be told whether something is left to undo, the
  // stop is carried out.
  const bool listsProxy = !hooks_.systemDNSListsProxy || hooks_.systemDNSListsProxy();
  const bool guard = !hooks_.crashGuardActive || hooks_.crashGuardActive();
  const bool action = decision.NewlyBlocked || state_.running() || state_.startClaimed() || listsProxy || guard;
  const std::string message = vpnGatewayUnavailableMessage(config);
  // Nothing runs and nothing needs restoring, as on repeated checks of a gateway already blocked:
  // only the reason is recorded, and both parts count as restored.
  if (!action) {
    state_.setDNSProxyRuntimeFailure(DNSProxyStartFailure::gatewayUnavailable, message, false, {});
    return {true, true};
  }
  if (hooks_.stopServiceAppAutoRoute) hooks_.stopServiceAppAutoRoute();
  // Without a stop hook both restorations count as failed, so the recorded error carries both
  // warnings.
  const DNSProxyStopResult stop = hooks_.stopServingDNSProxy
                                      ? hooks_.stopServingDNSProxy("VPN-шлюз недоступен не менее 10 секунд", message)
                                      : DNSProxyStopResult{.dnsRestored = false, .bindingsRestored = false};
  const bool dnsRestored = stop.dnsRestored;
  const bool ipv6Restored = stop.bindingsRestored;
  // A kept proxy's last error already says why it answers on, after the gateway's text.
  if (!stop.kept) {
    std::string full = message;
    if (!dnsRestored) full += "; ВНИМАНИЕ: возврат системного DNS не подтверждён";
    if (!ipv6Restored) full += "; исходное состояние TCP/IPv6 не восстановлено";
    state_.setDNSProxyRuntimeFailure(DNSProxyStartFailure::gatewayUnavailable, full, false, {});
  }
  const auto seconds = std::chrono::round<std::chrono::seconds>(decision.UnavailableFor);
  log(sformat("VPN gateway fail-safe enforced: gateway=%s unavailable_for=%s dns_restored=%v ipv6_restored=%v",
              config.Gateway, formatDuration(seconds), dnsRestored, ipv6Restored));
  return {dnsRestored, ipv6Restored};
}

// Always pings afresh, so a release never rests on a remembered result. A release returns before
// any enforcement and schedules recovery; an outage still within the grace ends at the Blocked
// test; a continuing block is enforced again on each check.
void ServiceGatewaySafety::runServiceGatewaySafetyCheck() {
  if (serviceStopping_.load() != 0) return;
  const VeskConfig config = hooks_.loadServiceConfig ? hooks_.loadServiceConfig() : loadServiceConfig();
  const bool routeEnabled = config.DNSProxyEnabled || config.AppAutoRouteEnabled;
  const bool available = !routeEnabled || serviceGatewayAvailable(config.Gateway, std::chrono::nanoseconds(0));
  const gatewaySafetyDecision d = updateServiceGatewaySafety(config.Gateway, routeEnabled, available, true);
  if (d.Released) {
    log(sformat("VPN gateway fail-safe released: gateway=%s is available again", config.Gateway));
    if (hooks_.scheduleServiceRecovery) hooks_.scheduleServiceRecovery("gateway_restored");
    return;
  }
  if (!d.Blocked) return;
  (void)enforceServiceGatewayDNSFailSafe(d, config);
}

void ServiceGatewaySafety::scheduleServiceGatewaySafetyCheck() {
  if (serviceStopping_.load() != 0) return;
  int idle = 0;
  // A request made while a check is queued or running is dropped, not queued, so slow pings can't
  // pile up work.
  if (!serviceGatewayCheckInFlight.compare_exchange_strong(idle, 1)) return;
  boost::asio::post(worker_->pool, [this] {
    // Clears the mark on every way out of the check, the early returns included; left at 1, it
    // would turn away all later checks.
    struct Clear {
      std::atomic<int>& flag;
      ~Clear() { flag.store(0); }
    } clear{serviceGatewayCheckInFlight};
    runServiceGatewaySafetyCheck();
  });
}

}  // namespace vk
