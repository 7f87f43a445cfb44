#include <charconv>
#include <limits>

#include "base/text.h"
#include "core/build_info.h"
#include "core/live_config.h"
#include "dnsproxy/dns_domain_cache.h"
#include "dnsproxy/dns_events.h"
#include "dnsproxy/dns_events_json.h"
#include "dnsproxy/dns_query_handler.h"
#include "dnsproxy/proxy_state.h"
#include "domainrules/simple_domain_input.h"
#include "platform/session.h"
#include "service/api_dns_status.h"
#include "service/api_handlers.h"
#include "service/api_server.h"

namespace vk {
namespace {

bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::uint64_t parseEventsAfter(std::string_view text) {
  text = trimSpace(text);
  if (!allDigits(text)) return 0;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
  return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

int parseEventsLimit(std::string_view text) {
  text = trimSpace(text);
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (!allDigits(text)) return 0;
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return 0;  // beyond 64 bits
  if (negative) value = -value;
  // Only 1 to 400 are used as given, so anything past int is as good as any other outlier.
  if (value < std::numeric_limits<int>::min() || value > std::numeric_limits<int>::max()) return 0;
  return static_cast<int>(value);
}

void handleDNSProxyEvents(const APIEnv& env, const APIRequest& request, APIReply& reply) {
  ServiceAPIContext& ctx = env.context;
  const std::uint64_t after = parseEventsAfter(request.query("after"));
  const int limit = parseEventsLimit(request.query("limit"));

  // Each value is read on its own, so a set taken while queries run need not agree exactly.
  const LiveConfigSnapshot live = ctx.liveConfig.currentServiceDNSProxyConfig();
  const std::int64_t cachedDomains =
      ctx.domainCache ? static_cast<std::int64_t>(ctx.domainCache->currentDNSDomainCacheStatus().first) : 0;
  // The full status's port-53 fields, without its reading of the Windows DNS, which this poll
  // does not report.
  const DNSPortConflictStatus conflicts = currentDNSPortConflicts(ctx.runState, ctx.statusProbes);
  const std::int64_t pid = static_cast<std::int64_t>(platform::currentProcessId());
  const bool running = ctx.runState.running();
  const bool kept = ctx.runState.phase() == DNSProxyPhase::keptServing;
  const std::uint64_t queries = ctx.events.dnsProxyQueryCount();
  const std::uint64_t matches = ctx.events.dnsProxyMatchCount();
  const std::uint64_t nextID = ctx.events.lastDNSProxyEventID();
  const std::vector<DNSProxyEvent> events = ctx.events.dnsProxyEventsAfter(after, limit);
  const std::vector<DNSUpstreamHealth> health =
      currentDNSUpstreamHealth(ctx.health, ctx.upstreams, *live.config, ctx.clock.now());

  JSON body = JSON::object();
  body["ok"] = true;
  body["build"] = std::string(buildLabel);
  body["pid"] = pid;
  body["running"] = running;
  body["config_revision"] = live.revision;
  body["config_applied_at"] = formatAPITime(live.appliedAt);
  body["domain_rules"] = live.config->DomainSuffixes.size();
  body["common_rules"] = live.config->CommonDomainSuffixes.size();
  body["personal_rules"] = live.config->PersonalDomainSuffixes.size();
  body["query_count"] = queries;
  body["match_count"] = matches;
  body["cached_domains"] = cachedDomains;
  body["port_conflict"] = conflicts.PortConflict;
  body["port_conflict_text"] = conflicts.PortConflictText;
  // Only when kept, so that the reply of a proxy serving as asked stays as it was.
  if (kept) body["kept_serving"] = true;
  body["next_id"] = nextID;
  JSON list = JSON::array();
  for (const DNSProxyEvent& e : events) list.push_back(toJSON(e));
  body["events"] = std::move(list);
  JSON rows = JSON::array();
  for (const DNSUpstreamHealth& row : health) rows.push_back(dnsUpstreamHealthJSON(row));
  body["upstream_health"] = std::move(rows);
  body["message"] = "dns proxy live events";
  writeJSON(reply, 200, body);
}

void handleDNSProxyEventsClear(const APIEnv& env, const APIRequest&, APIReply& reply) {
  DNSProxyEventLog& events = env.context.events;
  events.clearDNSProxyEvents();
  writeJSON(
      reply, 200,
      alphabeticalObject(
          {{"message", "dns proxy live events cleared"}, {"next_id", events.lastDNSProxyEventID()}, {"ok", true}}));
}

void handleDNSProxyTest(const APIEnv& env, const APIRequest& request, APIReply& reply) {
  DNSQueryHandler* handler = env.context.queryHandler;
  if (!handler) return writeNotFound(reply);
  const std::string domain = normalizeSimpleDomainInput(request.query("domain"));
  if (domain.empty()) {
    DNSProxyTestResponse empty;
    empty.Error = "domain is required";
    return writeJSON(reply, 400, toJSON(empty));
  }
  const DNSProxyTestResponse result = handler->testDNSProxyDomain(domain);
  int status = 200;
  if (!result.OK) {
    // A name that cannot go into a query is the caller's fault; anything else is the upstream's.
    const bool unusable = result.Error.find("invalid domain") != std::string::npos ||
                          result.Error.find("unsupported character") != std::string::npos;
    status = unusable ? 400 : 502;
  }
  writeJSON(reply, status, toJSON(result));
}

}  // namespace vk
