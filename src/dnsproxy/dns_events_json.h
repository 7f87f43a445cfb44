// The wire forms of the live events and the rule test's reply, as the service API writes
// them and the GUI's live view reads them: toJSON(record), fromJSON<Record>(value). Read back
// as the service writes them: unknown keys are ignored, keys match without regard to case, a
// missing or null key stays zero (so "ok" is false and an absent list is empty), a value of
// the wrong type fails naming its key.
#pragma once

#include <tuple>
#include <vector>

#include "base/json_fields.h"
#include "base/result.h"
#include "dnsproxy/dns_events.h"
#include "dnsproxy/dns_health.h"

namespace vk {

// "matched_rule", "match_source", "transport", "retry_reason" are left out when empty and
// "attempts", "duration_ms" when 0; "answer_ips" and "route_results" are never null.
template <>
struct JSONRecord<DNSProxyEvent> {
  using E = DNSProxyEvent;
  static constexpr std::string_view name = "DNSProxyEvent";
  static constexpr auto fields = std::tuple{
      jsonField("id", &E::ID),
      jsonField("at", &E::At),
      jsonField("source", &E::Source),
      jsonField("domain", &E::Domain),
      jsonField("query_type", &E::QueryType),
      jsonField("matched", &E::Matched),
      jsonField("matched_rule", &E::MatchedRule).omitEmpty(),
      jsonField("match_source", &E::MatchSource).omitEmpty(),
      jsonField("upstream", &E::Upstream),
      jsonField("config_revision", &E::ConfigRev),
      jsonField("answer_ips", &E::AnswerIPs),
      jsonField("route_results", &E::RouteResults),
      jsonField("error", &E::Error),
      jsonField("transport", &E::Transport).omitEmpty(),
      jsonField("attempts", &E::Attempts).omitEmpty(),
      jsonField("duration_ms", &E::DurationMS).omitEmpty(),
      jsonField("retry_reason", &E::RetryReason).omitEmpty(),
      jsonField("routing_stopped", &E::RoutingStopped).omitEmpty(),
  };
};

// "matched_rule" and "match_source" are left out when empty; "error" is always present.
template <>
struct JSONRecord<DNSProxyTestResponse> {
  using T = DNSProxyTestResponse;
  static constexpr std::string_view name = "DNSProxyTestResponse";
  static constexpr auto fields = std::tuple{
      jsonField("ok", &T::OK),
      jsonField("domain", &T::Domain),
      jsonField("matched", &T::Matched),
      jsonField("matched_rule", &T::MatchedRule).omitEmpty(),
      jsonField("match_source", &T::MatchSource).omitEmpty(),
      jsonField("upstream", &T::Upstream),
      jsonField("config_revision", &T::ConfigRevision),
      jsonField("answer_ips", &T::AnswerIPs),
      jsonField("error", &T::Error),
      jsonField("message", &T::Message),
  };
};

// The lists of GET /dns-proxy/events; a failing event or health row fails the whole reply.
JSON dnsProxyEventsJSON(const std::vector<DNSProxyEvent>& events);
Result<std::vector<DNSProxyEvent>> decodeDNSProxyEvents(const JSON& value);
JSON dnsUpstreamHealthRowsJSON(const std::vector<DNSUpstreamHealth>& rows);
Result<std::vector<DNSUpstreamHealth>> decodeDNSUpstreamHealthRows(const JSON& value);

template <>
struct JSONRecord<ServiceDNSProxyEventsResponse> {
  using S = ServiceDNSProxyEventsResponse;
  static constexpr std::string_view name = "ServiceDNSProxyEventsResponse";
  static constexpr auto fields = std::tuple{
      jsonField("ok", &S::OK),
      jsonField("running", &S::Running),
      jsonField("config_revision", &S::ConfigRevision),
      jsonField("domain_rules", &S::DomainRules),
      jsonField("common_rules", &S::CommonRules),
      jsonField("personal_rules", &S::PersonalRules),
      jsonField("query_count", &S::QueryCount),
      jsonField("match_count", &S::MatchCount),
      jsonField("cached_domains", &S::CachedDomains),
      jsonField("port_conflict", &S::PortConflict),
      jsonField("port_conflict_text", &S::PortConflictText),
      jsonField("kept_serving", &S::KeptServing),
      jsonField("next_id", &S::NextID),
      jsonField("events", &S::Events).as(dnsProxyEventsJSON, decodeDNSProxyEvents).bareErrors(),
      jsonField("upstream_health", &S::UpstreamHealth)
          .as(dnsUpstreamHealthRowsJSON, decodeDNSUpstreamHealthRows)
          .bareErrors(),
      jsonField("message", &S::Message),
  };
};

}  // namespace vk
