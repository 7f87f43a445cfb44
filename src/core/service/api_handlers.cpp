/*
 * Answers the service API's status, ping and configuration requests and holds the table that maps
 * paths to handlers. A handler reads what it needs from the environment's context and writes one
 * JSON reply. A posted configuration goes through decoding, defaults, the file and then the live
 * configuration, and recovery is left to a callback attached to the reply. Hooks in the context
 * may be empty, so they are tested before use.
 */
#include "core/service/api_handlers.h"

#include <mutex>

#include "core/base/ip_address.h"
#include "core/base/text.h"
#include "core/base/time_format.h"
#include "core/build_info.h"
#include "core/config_files.h"
#include "core/config_json_impl.h"
#include "core/live_config.h"
#include "core/service/api_dns_status.h"
#include "core/service/api_server.h"
#include "core/service_api_status.h"
#include "platform/session.h"

namespace vk {
namespace {

constexpr const char* kServiceName = "VardelkinService";
constexpr std::int64_t kGatewayGraceSeconds = 10;

std::int64_t processID() { return static_cast<std::int64_t>(platform::currentProcessId()); }

// The four characters JSON allows between tokens; std::isspace would also accept vertical tab and
// form feed.
bool isJSONSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Where the first JSON value of a text ends: the configuration is read as a stream decoder
// reads it, and whatever follows the first value is not looked at. npos when the text holds
// no complete value; the parser then names the fault.
std::size_t endOfFirstJSONValue(std::string_view s) {
  // Example: for {"a":1} xyz the depth goes to 1 at the first brace and back to 0 at index 6, so
  // the result is 7 and " xyz" is left out.
  std::size_t i = 0;
  while (i < s.size() && isJSONSpace(s[i])) ++i;
  if (i == s.size()) return std::string_view::npos;
  // A number, true, false or null has no closing mark, so it runs up to the next space or
  // structural character: "12 34" ends at 2. A text that starts with a stray "}" or "," gives an
  // empty value, which the parser then rejects.
  if (s[i] != '{' && s[i] != '[' && s[i] != '"') {
    std::size_t j = i;
    while (j < s.size() && !isJSONSpace(s[j]) && std::string_view("{}[],:\"").find(s[j]) == std::string_view::npos) {
      ++j;
    }
    return j;
  }
  int depth = 0;
  bool inString = false;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (inString) {
      if (c == '\\') {
        // Skips the escaped character, so that \" doesn't end the string. Brackets inside a string
        // are not counted for the same reason: they are text.
        ++i;
      } else if (c == '"') {
        inString = false;
        // At depth 0 the string is itself the whole value; deeper down it is only a key or a
        // member.
        if (depth == 0) return i + 1;
      }
    } else if (c == '"') {
      inString = true;
    } else if (c == '{' || c == '[') {
      ++depth;
    } else if (c == '}' || c == ']') {
      // Only the depth is tracked, not whether "{" is closed by "}" or "]"; a wrong pair is left
      // for the parser to reject.
      if (--depth <= 0) return depth == 0 ? i + 1 : std::string_view::npos;
    }
  }
  return std::string_view::npos;
}

// Into an all-zero record, not into the defaults: keys the body leaves out stay zero.
Result<VeskConfig> decodeConfigRequest(std::string_view body) {
  const std::size_t end = endOfFirstJSONValue(body);
  // Without a complete value the whole body goes to the parser, so its error describes the real
  // text.
  auto parsed = parseJSON(end == std::string_view::npos ? body : body.substr(0, end), kServiceAPIMaxBodyBytes);
  if (!parsed) return fail(parsed.error());
  VeskConfig config;
  // A body of null is accepted and gives the same all-zero record as a body with no known keys.
  if (parsed->is_null()) return config;
  if (Status decoded = decodeConfigFields(*parsed, config); !decoded) return fail(decoded.error());
  return config;
}

// Two hand-overs at the same moment would otherwise leave the file from one and the live
// configuration from the other.
std::mutex& configUpdateMu() {
  static std::mutex mu;
  return mu;
}

void postConfig(const APIEnv& env, const APIRequest& request, APIReply& reply) {
  ServiceAPIContext& ctx = env.context;
  auto decoded = decodeConfigRequest(request.body);
  if (!decoded) return writeJSON(reply, 400, apiErrorReply(decoded.error().message()));
  VeskConfig config = std::move(*decoded);
  // The decoded record starts from zero, so a body that leaves these two out would otherwise save
  // them empty. A gateway is replaced only when it is blank, the match address also when it
  // doesn't parse as IPv4.
  if (trimSpace(config.Gateway).empty()) config.Gateway = kDefaultGateway;
  if (!parseIPv4OrMapped(config.MatchDNS)) config.MatchDNS = kDefaultMatchDNS;

  {
    // The lock spans both the save and the apply. If the save fails, the live configuration stays
    // as it was and matches the file.
    std::lock_guard lock(configUpdateMu());
    if (Status saved = saveServiceConfig(config); !saved) {
      return writeJSON(reply, 500, apiErrorReply(saved.error().message()));
    }
    ctx.liveConfig.applyServiceDNSProxyConfig("config_update", config);
  }

  // Read before this update schedules anything, so the reply shows the recovery state from before
  // it.
  JSON recovery = ctx.lastServiceRecoveryStatus ? ctx.lastServiceRecoveryStatus() : JSON::object();
  const ServiceDNSProxyStatus status =
      currentDNSProxyStatusSnapshot({ctx.liveConfig, ctx.runState, ctx.events, ctx.health, ctx.upstreams, ctx.clock});
  JSON body = JSON::object();
  body["ok"] = true;
  body["message"] = "config saved; runtime reconciliation queued";
  body["dns_proxy"] = serviceDNSProxyStatusJSON(status);
  body["recovery"] = std::move(recovery);
  writeJSON(reply, 200, body);
  if (ctx.scheduleServiceRecovery) {
    // The callback is copied into the closure, so it doesn't depend on this call's locals. The 400
    // and 500 replies return earlier and schedule nothing.
    reply.afterReply = [schedule = ctx.scheduleServiceRecovery] { schedule("config_update"); };
  }
}

}  // namespace

const std::vector<APIRoute>& serviceAPIRoutes() {
  // Built once on the first call and never changed, so the pointers findServiceAPIRoute returns
  // stay valid. The methods are bits that can be combined.
  static const std::vector<APIRoute> routes = {
      {"/status", kAPIGet, handleServiceStatus},
      {"/ping", kAPIGet | kAPIPost, handlePing},
      {"/config", kAPIGet | kAPIPost, handleConfig},
      {"/dns-proxy/events", kAPIGet, handleDNSProxyEvents},
      {"/dns-proxy/events/clear", kAPIPost, handleDNSProxyEventsClear},
      {"/dns-proxy/test", kAPIGet, handleDNSProxyTest},
  };
  return routes;
}

const APIRoute* findServiceAPIRoute(std::string_view path) {
  for (const APIRoute& route : serviceAPIRoutes()) {
    // The match is exact: "/status/" or a path with a query string finds nothing, so a query must
    // be cut off before the lookup.
    if (route.path == path) return &route;
  }
  return nullptr;
}

void handleServiceStatus(const APIEnv& env, const APIRequest&, APIReply& reply) {
  const ServiceAPIContext& ctx = env.context;
  const VeskConfig config = loadServiceConfig();
  ServiceGatewayProbeState gateway;
  // Without the hook the record keeps its initial values and the gateway fields below are filled
  // from those.
  if (ctx.gatewayProbeState) gateway = ctx.gatewayProbeState(config.Gateway);

  ServiceAPIStatus s;
  s.OK = true;
  s.Service = kServiceName;
  s.App = "Vardelkin";
  s.Mode = "service";
  s.Build = std::string(buildLabel);
  s.PID = processID();
  s.StartedAt = formatRFC3339UTC(env.startedAt);
  // Taken from the steady clock, so setting the system time doesn't change the uptime; the start
  // time above is wall-clock time.
  const auto uptime = std::chrono::duration_cast<std::chrono::seconds>(ctx.clock.steadyNow() - env.startedSteady);
  s.UptimeSeconds = std::max<std::int64_t>(0, uptime.count());
  s.Gateway = config.Gateway;
  s.GatewayRequired = config.DNSProxyEnabled || config.AppAutoRouteEnabled;
  s.GatewayChecked = gateway.checked;
  // An availability flag counts only after a check has been made.
  s.GatewayAvailable = gateway.checked && gateway.available;
  if (gateway.checked) s.GatewayCheckedAt = formatAPITime(gateway.checkedAt);
  s.GatewayFailSafe = gateway.failSafe;
  if (gateway.lostAt) s.GatewayLostAt = formatAPITime(*gateway.lostAt);
  s.GatewayGraceSec = kGatewayGraceSeconds;
  s.Message = "vesk service api online";
  writeJSONText(reply, 200, encodeServiceAPIStatus(s));
}

void handlePing(const APIEnv& env, const APIRequest&, APIReply& reply) {
  writeJSON(reply, 200,
            alphabeticalObject({{"build", std::string(buildLabel)},
                                {"ok", true},
                                {"pid", processID()},
                                {"pong", true},
                                {"service", kServiceName},
                                {"time", formatRFC3339UTC(env.context.clock.now())}}));
}

void handleConfig(const APIEnv& env, const APIRequest& request, APIReply& reply) {
  // Any other method is answered as a GET, so the allowed methods have to be enforced through the
  // route table before this is called.
  if (request.method == "POST") return postConfig(env, request, reply);
  writeJSON(reply, 200, configToJSON(loadServiceConfig()));
}

}  // namespace vk
