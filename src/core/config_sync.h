// The GUI's side of the configuration: loading it (service first, then the two files, then the
// defaults) and handing a changed one to the running service.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "core/config.h"
#include "core/service_api_client.h"

namespace vk {

// The fields of the proxy status that a configuration hand-over reports back.
struct ConfigSyncProxyStatus {
  std::uint64_t ConfigRevision = 0;
  std::string ConfigAppliedAt;
  std::int64_t DomainRules = 0;
};

struct ServiceConfigSyncResponse {
  bool OK = false;
  // The service read the values and refused them (400): Message says why, nothing was stored.
  bool Refused = false;
  std::string Message;
  ConfigSyncProxyStatus DNSProxy;
};

inline constexpr std::chrono::milliseconds kConfigLoadTimeout{900};
inline constexpr std::chrono::milliseconds kConfigSyncTimeout{10000};

// GET /config: zeros and false unless status 200 with a decodable body.
std::pair<VeskConfig, bool> loadConfigFromServiceAPI(platform::HTTPClient& http,
                                                     const std::string& baseURL = serviceAPIBaseURL());
// The GUI's starting configuration; never fails, never writes. An edit that only reached the
// per-user copy (pendingUserConfig) comes first; then the service, the two files, the defaults.
VeskConfig loadConfig(platform::HTTPClient& http, const std::string& baseURL = serviceAPIBaseURL());

// POST /config. Success needs 2xx, "ok" true and a non-zero revision: a revision of 0 comes from
// a service too old to apply a configuration while running.
std::pair<bool, ServiceConfigSyncResponse> syncConfigToServiceDetailed(
    platform::HTTPClient& http, const VeskConfig& config, const std::string& baseURL = serviceAPIBaseURL());
// The same, with one GUI log line about the outcome; answer, when given, gets the reply.
bool syncConfigToService(platform::HTTPClient& http, const VeskConfig& config,
                         const std::string& baseURL = serviceAPIBaseURL(), ServiceConfigSyncResponse* answer = nullptr);

// Hands an edit that only reached the per-user copy to the service, which saves it to the
// machine-wide file. True when nothing is left pending; a failure is quiet (the caller tries
// again later) and a success is logged as above.
bool syncPendingConfigToService(platform::HTTPClient& http, const std::string& baseURL = serviceAPIBaseURL());

}  // namespace vk
