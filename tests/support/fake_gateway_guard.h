// A VPN gateway of fixed answers behind the gateway port: "ping", "safety", "allows", "probe
// state", "decision" (its maxAge in lastMaxAge) and "failsafe" are named to the note it is given.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "dnsproxy/gateway_guard_port.h"

namespace vk::testing {

class FakeGatewayGuard final : public GatewayGuardPort {
 public:
  explicit FakeGatewayGuard(std::function<void(const std::string& call)> note = {}, std::string fixedMessage = "")
      : message(std::move(fixedMessage)), note_(std::move(note)) {}

  std::vector<bool> pings;          // the next pings' answers; none left: the gateway answers
  std::vector<std::string> pinged;  // the gateways pinged, in order
  bool blocked = false;             // the fail-safe's answer to a fresh result
  bool allows = true;
  gatewaySafetyDecision decided;
  std::chrono::nanoseconds lastMaxAge{};
  std::string message;  // empty: the real message for the configuration
  std::pair<bool, bool> failSafe{true, true};
  std::map<std::string, ServiceGatewayProbeState> probes;  // per gateway; none: never checked

  bool ping(const std::string& gateway) override {
    note("ping");
    std::lock_guard lock(mu_);
    pinged.push_back(gateway);
    if (pings.empty()) return true;
    const bool up = pings.front();
    pings.erase(pings.begin());
    return up;
  }
  bool updateSafety(const std::string&, bool) override {
    note("safety");
    return blocked;
  }
  bool safetyAllows(const std::string&) override {
    note("allows");
    return allows;
  }
  ServiceGatewayProbeState probeState(const std::string& gateway) override {
    note("probe state");
    const auto found = probes.find(gateway);
    return found == probes.end() ? ServiceGatewayProbeState{} : found->second;
  }
  gatewaySafetyDecision decision(std::chrono::nanoseconds maxAge, const VeskConfig&) override {
    lastMaxAge = maxAge;
    note("decision");
    return decided;
  }
  std::string unavailableMessage(const VeskConfig& config) override {
    return message.empty() ? vpnGatewayUnavailableMessage(config) : message;
  }
  std::pair<bool, bool> enforceFailSafe(const gatewaySafetyDecision&, const VeskConfig&) override {
    note("failsafe");
    return failSafe;
  }

 private:
  void note(const std::string& call) {
    if (note_) note_(call);
  }
  std::function<void(const std::string& call)> note_;
  std::mutex mu_;
};

}  // namespace vk::testing
