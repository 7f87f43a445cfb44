/*
 * Serves the live event feed of the DNS proxy, the clearing of that feed and the rule test of a
 * single domain. The feed handler parses two query parameters, reads counters, configuration, port
 * conflicts and upstream health one after another from the shared service context, and puts them
 * into a local reply record whose field table sets the JSON keys. Clearing empties the log and
 * answers with the id from which the next poll goes on. The rule test normalises the name, has the
 * query handler resolve it and turns the outcome into an HTTP status.
 */
#include <charconv>
#include <limits>
#include <tuple>
#include <utility>

#include "base/json_fields.h"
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

// GET /dns-proxy/events as the service writes it; the window reads it back as
// ServiceDNSProxyEventsResponse, which leaves out "build", "pid" and "config_applied_at".
struct DNSProxyEventsReply {
  // The events handler sets neither this nor Message, so the defaults written here are what goes
  // out.
  bool OK = true;
  std::string Build;
  std::int64_t PID = 0;
  bool Running = false;
  std::uint64_t ConfigRevision = 0;
  std::string ConfigAppliedAt;
  std::size_t DomainRules = 0;
  std::size_t CommonRules = 0;
  std::size_t PersonalRules = 0;
  std::uint64_t QueryCount = 0;
  std::uint64_t MatchCount = 0;
  std::int64_t CachedDomains = 0;
  bool PortConflict = false;
  std::string PortConflictText;
  bool KeptServing = false;
  // The last id given out, not the one to come: a client passes it back as "after" and gets only
  // events with higher ids.
  std::uint64_t NextID = 0;
  std::vector<DNSProxyEvent> Events;
  std::vector<DNSUpstreamHealth> UpstreamHealth;
  std::string Message = "dns proxy live events";
};

// Refuses an empty text and any sign, so the callers hand std::from_chars nothing but digits.
bool allDigits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

// "kept_serving" only when kept, so that the reply of a proxy serving as asked stays as it was.
template <>
struct JSONRecord<DNSProxyEventsReply> {
  using R = DNSProxyEventsReply;
  static constexpr std::string_view name = "DNSProxyEventsReply";
  // The keys are written in the order of this tuple, which is not the order of the alphabet.
  static constexpr auto fields = std::tuple{
      jsonField("ok", &R::OK),
      jsonField("build", &R::Build),
      jsonField("pid", &R::PID),
      jsonField("running", &R::Running),
      jsonField("config_revision", &R::ConfigRevision),
      jsonField("config_applied_at", &R::ConfigAppliedAt),
      jsonField("domain_rules", &R::DomainRules),
      jsonField("common_rules", &R::CommonRules),
      jsonField("personal_rules", &R::PersonalRules),
      jsonField("query_count", &R::QueryCount),
      jsonField("match_count", &R::MatchCount),
      jsonField("cached_domains", &R::CachedDomains),
      jsonField("port_conflict", &R::PortConflict),
      jsonField("port_conflict_text", &R::PortConflictText),
      jsonField("kept_serving", &R::KeptServing).omitEmpty(),
      jsonField("next_id", &R::NextID),
      jsonField("events", &R::Events),
      jsonField("upstream_health", &R::UpstreamHealth).as(dnsUpstreamHealthRowsJSON, decodeDNSUpstreamHealthRows),
      jsonField("message", &R::Message),
  };
};

// Text that is not a plain number, such as "abc" or "-1", gives 0 and so selects from the oldest
// event. A number beyond 64 bits gives the largest value instead, so that no event counts as
// newer; 0 would send the whole list again.
std::uint64_t parseEventsAfter(std::string_view text) {
  text = trimSpace(text);
  if (!allDigits(text)) return 0;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec == std::errc::result_out_of_range) return std::numeric_limits<std::uint64_t>::max();
  return ec == std::errc() && end == text.data() + text.size() ? value : 0;
}

// Returns 0 for anything unusable, which the event log takes like a limit left out. The sign is
// taken off by hand because std::from_chars accepts no "+": "+3" gives 3, "-5" gives -5, while
// "3x" and "+-3" fail the digit check and give 0.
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
  // Cannot overflow: the digits were read without a sign, so the value is at most the 64-bit
  // maximum, whose negative fits.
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
  // Read before the events: one appended in between is then listed now and again by a poll that
  // goes on from this id. Read the other way round, it could be missing from both. The id is the
  // log's last one even where the limit cuts the list shorter.
  const std::uint64_t nextID = ctx.events.lastDNSProxyEventID();
  std::vector<DNSProxyEvent> events = ctx.events.dnsProxyEventsAfter(after, limit);
  std::vector<DNSUpstreamHealth> health =
      currentDNSUpstreamHealth(ctx.health, ctx.upstreams, *live.config, ctx.clock.now());

  // Designated initialisers have to follow the order in which the record declares its fields, so a
  // new field needs the same place in both.
  const DNSProxyEventsReply body{
      .Build = std::string(buildLabel),
      .PID = pid,
      .Running = running,
      .ConfigRevision = live.revision,
      .ConfigAppliedAt = formatAPITime(live.appliedAt),
      .DomainRules = live.config->DomainSuffixes.size(),
      .CommonRules = live.config->CommonDomainSuffixes.size(),
      .PersonalRules = live.config->PersonalDomainSuffixes.size(),
      .QueryCount = queries,
      .MatchCount = matches,
      .CachedDomains = cachedDomains,
      .PortConflict = conflicts.PortConflict,
      .PortConflictText = conflicts.PortConflictText,
      .KeptServing = kept,
      .NextID = nextID,
      .Events = std::move(events),
      .UpstreamHealth = std::move(health),
  };
  writeJSON(reply, 200, toJSON(body));
}

// Only the entries go, the id counter runs on. After three events the reply says 3 and the next
// event gets 4, so an "after" that a client already holds stays valid.
void handleDNSProxyEventsClear(const APIEnv& env, const APIRequest&, APIReply& reply) {
  DNSProxyEventLog& events = env.context.events;
  events.clearDNSProxyEvents();
  writeJSON(
      reply, 200,
      alphabeticalObject(
          {{"message", "dns proxy live events cleared"}, {"next_id", events.lastDNSProxyEventID()}, {"ok", true}}));
}

// Without a query handler the path answers 404, as if it did not exist. An empty name is refused
// before anything is asked.
void handleDNSProxyTest(const APIEnv& env, const APIRequest& request, APIReply& reply) {
  DNSQueryHandler* handler = env.context.queryHandler;
  if (!handler) return writeNotFound(reply);
  const std::string domain = normalizeSimpleDomainInput(request.query("domain"));
  if (domain.empty()) {
    // A default record with only the error set, so that a refusal has the same keys as a real
    // result.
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
