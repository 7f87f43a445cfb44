// The VPN gateway's probe and fail-safe. The probe pings the gateway (two echo requests); the
// service remembers its last probe and runs at most one ping at a time; ten seconds of failed
// probes block the gateway, and while the block lasts the 2 s background check stops the
// routing and the proxy and puts the system DNS back (the proxy answers on until that is done).
// Only that check lifts a block.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/clock.h"
#include "core/config.h"
#include "dnsproxy/proxy_state.h"
#include "platform/process.h"

namespace vk {

inline constexpr std::chrono::seconds kGatewayFailSafeGrace{10};
// ping.exe ends by itself after its two waits of 1.5 s; a ping that hangs past this counts as
// no answer instead of holding every later probe.
inline constexpr std::chrono::seconds kGatewayPingDeadline{10};

// True only when some line of ping's output is an echo reply from the gateway itself, read by
// what every language of Windows keeps: the gateway's address as a whole token (no digit or
// dotted digit right beside it) and "TTL=" on that line ("Reply from 10.0.0.1: bytes=32
// time<1ms TTL=128", "来自 10.0.0.1 的回复: 字节=32 时间<1ms TTL=128", "10.0.0.1의 응답: ...").
// A gateway that is not a dotted IPv4 address never matches.
bool pingOutputHasReplyFrom(std::string_view output, std::string_view gateway);

// ping.exe -n 2 -w 1500 <gateway>: true when it exited 0 with an echo reply from the gateway.
// A gateway that is blank or not a dotted IPv4 address is false and nothing runs.
bool checkGatewayQuiet(platform::ProcessRunner& runner, std::string_view gateway);

struct gatewaySafetyDecision {
  bool Available = false;
  bool Allowed = true;
  bool Blocked = false;
  bool NewlyBlocked = false;
  bool Released = false;
  std::chrono::system_clock::time_point UnavailableSince{};
  std::chrono::nanoseconds UnavailableFor{0};
  bool operator==(const gatewaySafetyDecision&) const = default;
};

struct serviceGatewaySafetyState {
  std::string Gateway;
  std::chrono::system_clock::time_point UnavailableSince{};
  bool Blocked = false;
  bool operator==(const serviceGatewaySafetyState&) const = default;
};

struct ServiceGatewayProbeRecord {
  bool known = false;
  bool available = false;
  std::chrono::system_clock::time_point checkedAt{};
};

// "VPN-шлюз %s недоступен; DNS-прокси и автоматическая маршрутизация приостановлены".
std::string vpnGatewayUnavailableMessage(const VeskConfig& config);

// The enforcement's reach into other subsystems. The service sets every member. Where a test
// leaves one empty, the enforcement takes the reading that never hides work left undone: a
// missing check finds something active, a missing restore did not happen.
struct GatewayFailSafeHooks {
  std::function<VeskConfig()> loadServiceConfig;  // the machine-wide file when empty
  std::function<void(const std::string& reason)> scheduleServiceRecovery;
  std::function<bool()> systemDNSListsProxy;
  std::function<bool()> crashGuardActive;
  std::function<void()> stopServiceAppAutoRoute;
  // The proxy's stop step with the restore reason: the Windows DNS and the TCP/IPv6 bindings
  // are restored, and a proxy that Windows still lists answers on, its last error beginning
  // with the note.
  std::function<DNSProxyStopResult(const std::string& reason, const std::string& keptNote)> stopServingDNSProxy;
  std::function<void(const std::string& line)> log;  // the service log when empty
};

class ServiceGatewaySafety {
 public:
  using Probe = std::function<bool(const std::string& gateway)>;

  ServiceGatewaySafety(DNSProxyRunState& state, const std::atomic<int>& serviceStopping, const Clock& clock,
                       Probe probe, GatewayFailSafeHooks hooks = {});
  // Waits for a background check that still runs (waitForBackgroundCheck).
  ~ServiceGatewaySafety();
  ServiceGatewaySafety(const ServiceGatewaySafety&) = delete;
  ServiceGatewaySafety& operator=(const ServiceGatewaySafety&) = delete;

  void setHooks(GatewayFailSafeHooks hooks) { hooks_ = std::move(hooks); }
  const GatewayFailSafeHooks& hooks() const { return hooks_; }

  // A remembered probe of this gateway at most maxAge old, else a new ping (one at a time). A
  // caller whose remembered result is young enough takes it at once, even while another
  // caller's ping runs; one without waits for that ping and takes its result if it may.
  bool serviceGatewayAvailable(std::string_view gateway, std::chrono::nanoseconds maxAge);
  // The remembered result when it is young enough for maxAge; none when a ping would be due.
  std::optional<bool> serviceGatewayAvailableWithoutWaiting(std::string_view gateway, std::chrono::nanoseconds maxAge);
  // The time of the update is read once the state's lock is held, and the outage is measured
  // on the monotonic clock: a step of the wall clock neither delays nor hastens a block.
  gatewaySafetyDecision updateServiceGatewaySafety(std::string_view gateway, bool routeEnabled, bool available,
                                                   bool allowRelease);
  bool serviceGatewaySafetyAllows(std::string_view gateway) const;
  serviceGatewaySafetyState serviceGatewaySafetySnapshot(std::string_view gateway) const;
  ServiceGatewayProbeRecord serviceGatewayProbeSnapshot(std::string_view gateway) const;
  gatewaySafetyDecision serviceGatewayDecision(std::chrono::nanoseconds maxAge, const VeskConfig& config);
  // (DNS restored, IPv6 bindings restored).
  std::pair<bool, bool> enforceServiceGatewayDNSFailSafe(const gatewaySafetyDecision& decision,
                                                         const VeskConfig& config);
  void runServiceGatewaySafetyCheck();
  // Runs the check as a task of its own; dropped while one runs or while the service stops.
  void scheduleServiceGatewaySafetyCheck();
  // Waits for the check that still runs and ends the task's thread: nothing scheduled later
  // runs. The service calls it once it stops, before the parts the hooks reach go. Idempotent.
  void waitForBackgroundCheck();

 private:
  void log(const std::string& line) const;
  // Under serviceGatewayProbeMu: the remembered result when it concerns this gateway and is at
  // most maxAge old.
  std::optional<bool> freshProbeLocked(const std::string& gateway, std::chrono::nanoseconds maxAge) const;

  DNSProxyRunState& state_;
  const std::atomic<int>& serviceStopping_;
  const Clock& clock_;
  Probe probe_;
  GatewayFailSafeHooks hooks_;

  std::mutex serviceGatewayProbeFlightMu;
  mutable std::mutex serviceGatewayProbeMu;
  std::string probeGateway_;
  bool probeAvailable_ = false;
  std::chrono::system_clock::time_point probeCheckedAt_{};
  std::chrono::steady_clock::time_point probeCheckedSteady_{};

  mutable std::mutex serviceGatewaySafetyMu;
  serviceGatewaySafetyState serviceGatewaySafety;
  // serviceGatewaySafety.Blocked, written beside it under the lock: while no gateway is blocked
  // (nearly always), every matched query's check is one read that no I/O thread waits on.
  std::atomic<bool> anyBlocked_{false};
  // The monotonic twin of serviceGatewaySafety.UnavailableSince, which is for display.
  std::chrono::steady_clock::time_point unavailableSinceSteady_{};

  std::atomic<int> serviceGatewayCheckInFlight{0};
  struct Worker;
  std::unique_ptr<Worker> worker_;
};

}  // namespace vk
