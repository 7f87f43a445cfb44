// What application routing needs from the rest of the service: the configuration, the gateway
// probe and its message, the VPN driver checks, the DNS proxy's hand-over, the system's route
// choice, route.exe, the journal file and the log. The service wires them; tests fake them.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "approuting/tracked_app_reader.h"
#include "base/clock.h"
#include "base/result.h"
#include "core/config.h"
#include "core/runners.h"

namespace vk {

// The route Windows would pick for one address.
struct AppRouteChoice {
  int prefixLength = 0;
  std::string nextHop;  // dotted; "0.0.0.0" on the link
  std::uint32_t interfaceIndex = 0;
};

inline constexpr std::chrono::seconds kAppRouteCommandTimeout{20};

struct AppRoutingHooks {
  // The machine-wide configuration when empty.
  std::function<VeskConfig()> loadServiceConfig;
  // A probe result at most maxAge old, else a fresh probe. Empty: the gateway answers.
  std::function<bool(const std::string& gateway, std::chrono::nanoseconds maxAge)> gatewayAvailable;
  // "VPN-шлюз %s недоступен; ..." for the configuration.
  std::function<std::string(const VeskConfig& config)> gatewayUnavailableMessage;
  // The running DNS proxy takes the address's host route over. Empty: it never does.
  std::function<bool(const std::string& address)> retainRouteForDNS;
  // The DNS proxy made the host route ("<ip>/32") through this gateway. Empty: it made none.
  std::function<bool(const std::string& routeKey, const std::string& gateway)> dnsProxyRoute;
  // The system's route choice, asked at every sighting; empty: only a route this process has
  // seen counts as present (for fakes without a routing table).
  std::function<Result<AppRouteChoice>(const std::string& address)> bestRoute;
  // One route.exe run (with its deadline). Required.
  std::function<CommandRun(const std::vector<std::string>& args)> routeExe;
  // The journal's path, its folder made; appRoutesJournalPath when empty.
  std::function<std::string()> journalPath;
  // The processes and the TCP table.
  TrackedAppSystem system = nativeTrackedAppSystem();
  std::function<void(const std::string& line)> log;  // the service log when empty
  std::uint32_t processID = 0;                       // this process's id when 0
};

// route.exe through the hidden runner with the app routes' deadline.
std::function<CommandRun(const std::vector<std::string>& args)> appRouteExe(platform::ProcessRunner& runner,
                                                                            const Clock& clock = systemClock());

}  // namespace vk
