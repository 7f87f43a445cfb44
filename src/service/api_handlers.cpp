/*
 * Maps each service path to its handler and answers the status, ping and configuration requests.
 * The route table is built once, on first use, and a lookup returns a pointer into it. A posted
 * configuration is decoded, checked and completed with defaults before anything is stored; then it
 * is saved and applied live under one mutex, and a recovery check is scheduled through the reply's
 * afterReply hook. The start and stop handlers change single switches through a shared load,
 * change and save step that takes the same mutex, so neither kind of write can overwrite the other
 * halfway.
 */
#include "service/api_handlers.h"

#include <mutex>
#include <string>
#include <tuple>

#include "base/ip_address.h"
#include "base/json_fields.h"
#include "base/text.h"
#include "base/time_format.h"
#include "core/build_info.h"
#include "core/config_files.h"
#include "core/config_json_fields.h"
#include "core/live_config.h"
#include "core/service_api_status.h"
#include "core/service_name.h"
#include "grammar/domain_rule_lines.h"
#include "platform/session.h"
#include "service/api_dns_status.h"
#include "service/api_routes.h"
#include "service/api_server.h"

namespace vk {
namespace {

constexpr std::int64_t kGatewayGraceSeconds = 10;

// The reply to saved settings: the proxy's status and the last recovery check as they are now.
struct ConfigSavedReply {
  // The defaults describe success, because the record is built only after the save has succeeded;
  // failures go out through apiErrorReply.
  bool OK = true;
  std::string Message = "config saved; runtime reconciliation queued";
  ServiceDNSProxyStatus DNSProxy;
  JSON Recovery;
};

}  // namespace

// A specialization cannot live in the unnamed namespace, so that namespace is closed above and
// opened again below.
template <>
struct JSONRecord<ConfigSavedReply> {
  using R = ConfigSavedReply;
  static constexpr std::string_view name = "ConfigSavedReply";
  static constexpr auto fields = std::tuple{
      jsonField("ok", &R::OK),
      jsonField("message", &R::Message),
      jsonField("dns_proxy", &R::DNSProxy).as(serviceDNSProxyStatusJSON, decodeServiceDNSProxyStatus),
      jsonField("recovery", &R::Recovery),
  };
};

namespace {

// Into an all-zero record, not into the defaults: keys the body leaves out stay zero.
Result<VeskConfig> decodeConfigRequest(std::string_view body) {
  auto parsed = parseJSONReplacingInvalid(body, kMaxConfigBytes, JSONExtent::firstValue);
  if (!parsed) return fail(parsed.error());
  VeskConfig config;
  // A body of plain null is accepted as an empty configuration, the same as "{}".
  if (parsed->is_null()) return config;
  if (Status decoded = readJSONOver(*parsed, config); !decoded) return fail(decoded.error());
  return config;
}

// Every check that answers 400 comes before the lock, so a refused configuration leaves both the
// file and the live settings untouched.
void postConfig(const APIEnv& env, const APIRequest& request, APIReply& reply) {
  ServiceAPIContext& ctx = env.context;
  auto decoded = decodeConfigRequest(request.body);
  if (!decoded) return writeJSON(reply, 400, apiErrorReply(decoded.error().message()));
  VeskConfig config = std::move(*decoded);
  // A value the record cannot hold is refused rather than replaced: the client would believe
  // its value was applied.
  if (Status usable = checkConfigAddresses(config); !usable) {
    return writeJSON(reply, 400, apiErrorReply(usable.error().message()));
  }
  auto rules = checkedDomainRuleLines(config.DomainSuffixes, "domain_suffixes");
  if (!rules) return writeJSON(reply, 400, apiErrorReply(rules.error().message()));
  config.DomainSuffixes = std::move(*rules);
  // Only a blank value is replaced: "{}" or a gateway of spaces gets the default, anything else is
  // kept as sent. This comes before settingsRefusal, which therefore judges the record that will
  // be saved.
  if (trimSpace(config.Gateway).empty()) config.Gateway = kDefaultGateway;
  if (trimSpace(config.MatchDNS).empty()) config.MatchDNS = kDefaultMatchDNS;
  if (Status usable = ctx.service.settingsRefusal(config); !usable) {
    return writeJSON(reply, 400, apiErrorReply(usable.error().message()));
  }

  {
    std::lock_guard lock(serviceConfigUpdateMu());
    // The file goes first: when the save fails, the live configuration still matches the old file.
    if (Status saved = saveServiceConfig(config); !saved) {
      return writeJSON(reply, 500, apiErrorReply(saved.error().message()));
    }
    ctx.liveConfig.applyServiceDNSProxyConfig("config_update", config);
  }

  ConfigSavedReply body;
  body.Recovery = ctx.service.lastRecoveryStatus();
  // False asks for the status from memory, without the full inspection.
  body.DNSProxy = serviceDNSProxyStatusOf(ctx, false);
  writeJSON(reply, 200, toJSON(body));
  // Captures the service itself by reference and not env or ctx; the service has to outlive the
  // reply.
  reply.afterReply = [&service = ctx.service] { service.scheduleRecovery("config_update"); };
}

}  // namespace

// Two hand-overs at the same moment would otherwise leave the file from one and the live
// configuration from the other.
std::mutex& serviceConfigUpdateMu() {
  // One mutex for the whole process, created on first use. It is not recursive: code that already
  // holds it must not lock it again.
  static std::mutex mu;
  return mu;
}

// Both callbacks run with the mutex held, so neither may save the configuration through this
// function.
Result<VeskConfig> saveServiceConfigSwitches(const std::function<void(VeskConfig&)>& change,
                                             const std::function<void(const VeskConfig&)>& afterSave) {
  std::lock_guard lock(serviceConfigUpdateMu());
  // Loaded inside the lock, so that two requests changing different switches both end up in the
  // file.
  VeskConfig config = loadServiceConfig();
  change(config);
  if (Status saved = saveServiceConfig(config); !saved) return fail(saved.error());
  if (afterSave) afterSave(config);
  return config;
}

void writeSwitchNotSaved(APIReply& reply, int status, const Error& error,
                         std::vector<std::pair<std::string, JSON>> fields) {
  // Callers leave "message" and "ok" out of their fields. The auto-route stop passes running and
  // status, and the reply holds message, ok, running, status in that order.
  fields.emplace_back("message", error.message());
  fields.emplace_back("ok", false);
  writeJSON(reply, status, alphabeticalObject(std::move(fields)));
}

namespace {

// The table's own rows, then the groups of endpoints that add themselves.
std::vector<APIRoute> withRouteGroups(std::vector<APIRoute> table) {
  registerDNSCacheFlushAPI(table);
  registerDNSBackupRecoveryAPI(table);
  registerSystemDNSAPI(table);
  registerServiceDiagnosticsAPI(table);
  return table;
}

}  // namespace

// A whole configuration posts while small bodies are in progress beside it.
static_assert(kMaxConfigBytes + 8 * kServiceAPIMaxBodyBytes <= kServiceAPIBodyBudgetBytes);

const std::vector<APIRoute>& serviceAPIRoutes() {
  // Each row gives the path, a mask of allowed methods and the handler; /config also sets its own
  // body limit, as it takes a whole configuration.
  static const std::vector<APIRoute> routes = withRouteGroups({
      {"/status", kAPIGet, handleServiceStatus},
      {"/ping", kAPIGet | kAPIPost, handlePing},
      {"/config", kAPIGet | kAPIPost, handleConfig, kMaxConfigBytes},
      {"/recovery/status", kAPIGet | kAPIPost, handleRecoveryStatus},
      {"/dns-proxy/status", kAPIGet, handleDNSProxyStatus},
      {"/dns-proxy/start", kAPIPost, handleDNSProxyStart},
      {"/dns-proxy/stop", kAPIPost, handleDNSProxyStop},
      {"/dns-proxy/events", kAPIGet, handleDNSProxyEvents},
      {"/dns-proxy/events/clear", kAPIPost, handleDNSProxyEventsClear},
      {"/dns-proxy/test", kAPIGet, handleDNSProxyTest},
      {"/apps/connections", kAPIGet, handleAppConnections},
      {"/apps/routes/apply", kAPIPost, handleAppRoutesApply},
      {"/apps/routes/clear", kAPIPost, handleAppRoutesClear},
      {"/apps/routes/list", kAPIGet, handleAppRoutesList},
      {"/apps/routes/cleanup", kAPIPost, handleAppRoutesCleanup},
      {"/apps/autoroute/start", kAPIPost, handleAppAutoRouteStart},
      {"/apps/autoroute/stop", kAPIPost, handleAppAutoRouteStop},
      {"/apps/autoroute/status", kAPIGet, handleAppAutoRouteStatus},
  });
  return routes;
}

const APIRoute* findServiceAPIRoute(std::string_view path) {
  for (const APIRoute& route : serviceAPIRoutes()) {
    // An exact match, so "/ping/" finds nothing; if a path were listed twice, the first row would
    // win. The pointer stays valid because the table is never changed once built.
    if (route.path == path) return &route;
  }
  return nullptr;
}

void handleServiceStatus(const APIEnv& env, const APIRequest&, APIReply& reply) {
  const ServiceAPIContext& ctx = env.context;
  // The shared pointer keeps this snapshot alive while config refers to it, so all the fields
  // below come from one configuration.
  const std::shared_ptr<const VeskConfig> shared = loadServiceConfigShared();
  const VeskConfig& config = *shared;
  const ServiceGatewayProbeState gateway = ctx.gateway.probeState(config.Gateway);

  ServiceAPIStatus s;
  s.OK = true;
  s.Service = kServiceName;
  s.App = "Vardelkin";
  s.Mode = "service";
  s.Build = std::string(buildLabel);
  s.PID = std::int64_t{platform::currentProcessId()};
  s.StartedAt = formatRFC3339UTC(env.startedAt);
  // Measured on the steady clock, so setting the system time does not change it. Part seconds are
  // dropped: 59.9 s reports 59.
  const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(ctx.clock.steadyNow() - env.startedSteady);
  s.UptimeSeconds = std::max<std::int64_t>(0, uptime.count());
  s.Gateway = config.Gateway;
  s.GatewayRequired = config.DNSProxyEnabled || config.AppAutoRouteEnabled;
  s.GatewayChecked = gateway.checked;
  // A gateway not yet probed reports as unavailable; GatewayChecked tells the two cases apart.
  s.GatewayAvailable = gateway.checked && gateway.available;
  if (gateway.checked) s.GatewayCheckedAt = formatAPITime(gateway.checkedAt);
  s.GatewayFailSafe = gateway.failSafe;
  if (gateway.lostAt) s.GatewayLostAt = formatAPITime(*gateway.lostAt);
  s.GatewayGraceSec = kGatewayGraceSeconds;
  s.Message = "vesk service api online";
  writeJSONText(reply, 200, encodeServiceAPIStatus(s));
}

// Reads neither the configuration nor the gateway state, so it answers even when those are in
// trouble.
void handlePing(const APIEnv& env, const APIRequest&, APIReply& reply) {
  writeJSON(reply, 200,
            alphabeticalObject({{"build", std::string(buildLabel)},
                                {"ok", true},
                                {"pid", std::int64_t{platform::currentProcessId()}},
                                {"pong", true},
                                {"service", kServiceName},
                                {"time", formatRFC3339UTC(env.context.clock.now())}}));
}

void handleConfig(const APIEnv& env, const APIRequest& request, APIReply& reply) {
  // The route admits only GET and POST, so whatever is not a POST here is a read.
  if (request.method == "POST") return postConfig(env, request, reply);
  writeJSON(reply, 200, toJSON(loadServiceConfig()));
}

}  // namespace vk
