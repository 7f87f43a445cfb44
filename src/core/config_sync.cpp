/*
 * Finds the GUI's starting configuration in the first source that yields one, and posts a changed
 * one to the service over HTTP. Both sending wrappers go through syncConfigToServiceDetailed,
 * which normalises, encodes, checks the size, posts and judges the reply; the wrappers add the log
 * line or pick the pending edit. Nothing is remembered here between calls, so whether an edit is
 * pending is asked anew through pendingUserConfig.
 */
#include "core/config_sync.h"

#include "base/json.h"
#include "core/app_log.h"
#include "core/app_paths.h"
#include "core/config_files.h"
#include "core/config_json.h"

namespace vk {
namespace {

constexpr const char* kTooOldForHotApply = "работающая служба не поддерживает горячее применение; обновите файл службы";

Result<ServiceConfigSyncResponse> decodeSyncResponse(std::string_view body) {
  auto parsed = parseJSONReplacingInvalid(body, kServiceAPIMaxReplyBytes, JSONExtent::firstValue);
  if (!parsed) return fail(parsed.error());
  ServiceConfigSyncResponse reply;
  // A bare null gives the zero reply, whose OK is false, so the caller counts it as a failure even
  // with status 200.
  if (parsed->is_null()) return reply;
  JSONObjectReader r(*parsed, "reply");
  if (auto v = r.getBool("ok")) reply.OK = *v;
  if (auto v = r.getString("message")) reply.Message = *v;
  if (const JSON* proxy = r.getObject("dns_proxy")) {
    JSONObjectReader p(*proxy, "dns_proxy");
    if (auto v = p.getInt("config_revision", 0)) reply.DNSProxy.ConfigRevision = static_cast<std::uint64_t>(*v);
    if (auto v = p.getString("config_applied_at")) reply.DNSProxy.ConfigAppliedAt = *v;
    if (auto v = p.getInt("domain_rules")) reply.DNSProxy.DomainRules = *v;
    // An error in the nested object is handed to the outer reader, whose finish() below decides
    // for the whole reply.
    if (Status s = p.finish(); !s) r.addError(s.error());
  }
  if (Status s = r.finish(); !s) return fail(s.error());
  return reply;
}

}  // namespace

std::pair<VeskConfig, bool> loadConfigFromServiceAPI(platform::HTTPClient& http, const std::string& baseURL) {
  auto reply = serviceAPIGet(http, "/config", kConfigLoadTimeout, baseURL);
  if (!reply || reply->status != 200) return {VeskConfig{}, false};
  // Normalisation follows because the zero base leaves absent keys at zero: a missing
  // app_route_ttl_minutes decodes as 0 and becomes 60.
  auto decoded = decodeConfigOver(reply->body, VeskConfig{}, JSONExtent::firstValue);
  if (!decoded) return {VeskConfig{}, false};
  return {normalizeConfigValues(std::move(*decoded)), true};
}

VeskConfig loadConfig(platform::HTTPClient& http, const std::string& baseURL) {
  // An edit saved while the service was offline is newer than what the service holds.
  if (auto pending = pendingUserConfig()) return *pending;
  // A failed load carries zeros here, not defaults, so the flag has to decide whether the chain
  // goes on.
  if (auto [config, ok] = loadConfigFromServiceAPI(http, baseURL); ok) return config;
  if (auto [config, ok] = loadConfigFromFile(serviceConfigPath()); ok) return config;
  if (auto [config, ok] = loadConfigFromFile(legacyUserConfigPath()); ok) return config;
  return defaultConfig();
}

std::pair<bool, ServiceConfigSyncResponse> syncConfigToServiceDetailed(platform::HTTPClient& http,
                                                                       const VeskConfig& config,
                                                                       const std::string& baseURL) {
  std::string body = encodeConfigCompact(normalizeConfigValues(config));
  // Checked after encoding and before posting, so an oversized configuration costs no request.
  if (body.size() > kMaxConfigBytes)
    return {false, ServiceConfigSyncResponse{.Message = configTooLargeMessage(body.size())}};
  auto reply = serviceAPIPostJSON(http, "/config", std::move(body), kConfigSyncTimeout, baseURL);
  if (!reply) return {false, ServiceConfigSyncResponse{.Message = reply.error().message()}};
  // Decoded whatever the status, because a refusal carries its explanation in the body too.
  auto decoded = decodeSyncResponse(reply->body);
  if (!decoded) return {false, ServiceConfigSyncResponse{.Message = decoded.error().message()}};
  // A 500 with "ok" false fails as well but leaves Refused unset, so callers can tell rejected
  // values from other failures.
  decoded->Refused = reply->status == 400 && !decoded->OK;
  const bool ok = reply->status >= 200 && reply->status <= 299 && decoded->OK;
  // A revision missing from the reply also reads as 0 and ends here. OK is cleared so that the
  // reply agrees with the returned flag.
  if (ok && decoded->DNSProxy.ConfigRevision == 0) {
    decoded->OK = false;
    decoded->Message = kTooOldForHotApply;
    return {false, std::move(*decoded)};
  }
  return {ok, std::move(*decoded)};
}

namespace {

void logSyncApplied(const ServiceConfigSyncResponse& reply) {
  logf("Service config sync applied: revision=%d rules=%d applied_at=%s", reply.DNSProxy.ConfigRevision,
       reply.DNSProxy.DomainRules, reply.DNSProxy.ConfigAppliedAt);
}

}  // namespace

bool syncConfigToService(platform::HTTPClient& http, const VeskConfig& config, const std::string& baseURL,
                         ServiceConfigSyncResponse* answer) {
  auto [ok, reply] = syncConfigToServiceDetailed(http, config, baseURL);
  if (ok) {
    logSyncApplied(reply);
  } else {
    logf("Service config sync skipped/offline: %s", reply.Message);
  }
  if (answer != nullptr) *answer = std::move(reply);
  return ok;
}

bool syncPendingConfigToService(platform::HTTPClient& http, const std::string& baseURL) {
  const auto pending = pendingUserConfig();
  if (!pending) return true;
  auto [ok, reply] = syncConfigToServiceDetailed(http, *pending, baseURL);
  if (ok) logSyncApplied(reply);
  return ok;
}

}  // namespace vk
