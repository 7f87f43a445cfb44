#include "dnsproxy/dns_events_json.h"

#include "base/json.h"

namespace vk {

JSON dnsProxyEventJSON(const DNSProxyEvent& e) {
  JSON j = JSON::object();
  j["id"] = e.ID;
  j["at"] = e.At;
  j["source"] = e.Source;
  j["domain"] = e.Domain;
  j["query_type"] = e.QueryType;
  j["matched"] = e.Matched;
  if (!e.MatchedRule.empty()) j["matched_rule"] = e.MatchedRule;
  if (!e.MatchSource.empty()) j["match_source"] = e.MatchSource;
  j["upstream"] = e.Upstream;
  j["config_revision"] = e.ConfigRev;
  j["answer_ips"] = JSON(e.AnswerIPs);
  j["route_results"] = JSON(e.RouteResults);
  j["error"] = e.Error;
  if (!e.Transport.empty()) j["transport"] = e.Transport;
  if (e.Attempts != 0) j["attempts"] = e.Attempts;
  if (e.DurationMS != 0) j["duration_ms"] = e.DurationMS;
  if (!e.RetryReason.empty()) j["retry_reason"] = e.RetryReason;
  if (e.RoutingStopped) j["routing_stopped"] = true;
  return j;
}

JSON dnsProxyTestResponseJSON(const DNSProxyTestResponse& r) {
  JSON j = JSON::object();
  j["ok"] = r.OK;
  j["domain"] = r.Domain;
  j["matched"] = r.Matched;
  if (!r.MatchedRule.empty()) j["matched_rule"] = r.MatchedRule;
  if (!r.MatchSource.empty()) j["match_source"] = r.MatchSource;
  j["upstream"] = r.Upstream;
  j["config_revision"] = r.ConfigRevision;
  j["answer_ips"] = JSON(r.AnswerIPs);
  j["error"] = r.Error;
  j["message"] = r.Message;
  return j;
}

Result<DNSProxyEvent> decodeDNSProxyEvent(const JSON& value) {
  DNSProxyEvent e;
  if (value.is_null()) return e;
  JSONObjectReader r(value, "DNSProxyEvent");
  e.ID = r.getUint("id").value_or(0);
  e.At = r.getString("at").value_or("");
  e.Source = r.getString("source").value_or("");
  e.Domain = r.getString("domain").value_or("");
  e.QueryType = r.getString("query_type").value_or("");
  e.Matched = r.getBool("matched").value_or(false);
  e.MatchedRule = r.getString("matched_rule").value_or("");
  e.MatchSource = r.getString("match_source").value_or("");
  e.Upstream = r.getString("upstream").value_or("");
  e.ConfigRev = r.getUint("config_revision").value_or(0);
  e.AnswerIPs = r.getStringList("answer_ips").value_or(std::vector<std::string>{});
  e.RouteResults = r.getStringList("route_results").value_or(std::vector<std::string>{});
  e.Error = r.getString("error").value_or("");
  e.Transport = r.getString("transport").value_or("");
  e.Attempts = r.getInt("attempts").value_or(0);
  e.DurationMS = r.getInt("duration_ms").value_or(0);
  e.RetryReason = r.getString("retry_reason").value_or("");
  e.RoutingStopped = r.getBool("routing_stopped").value_or(false);
  if (Status st = r.finish(); !st) return fail(st.error());
  return e;
}

Result<DNSProxyTestResponse> decodeDNSProxyTestResponse(const JSON& value) {
  DNSProxyTestResponse t;
  t.Message.clear();
  if (value.is_null()) return t;
  JSONObjectReader r(value, "DNSProxyTestResponse");
  t.OK = r.getBool("ok").value_or(false);
  t.Domain = r.getString("domain").value_or("");
  t.Matched = r.getBool("matched").value_or(false);
  t.MatchedRule = r.getString("matched_rule").value_or("");
  t.MatchSource = r.getString("match_source").value_or("");
  t.Upstream = r.getString("upstream").value_or("");
  t.ConfigRevision = r.getUint("config_revision").value_or(0);
  t.AnswerIPs = r.getStringList("answer_ips").value_or(std::vector<std::string>{});
  t.Error = r.getString("error").value_or("");
  t.Message = r.getString("message").value_or("");
  if (Status st = r.finish(); !st) return fail(st.error());
  return t;
}

Result<ServiceDNSProxyEventsResponse> decodeServiceDNSProxyEventsResponse(const JSON& value) {
  ServiceDNSProxyEventsResponse s;
  if (value.is_null()) return s;
  JSONObjectReader r(value, "ServiceDNSProxyEventsResponse");
  s.OK = r.getBool("ok").value_or(false);
  s.Running = r.getBool("running").value_or(false);
  s.ConfigRevision = r.getUint("config_revision").value_or(0);
  s.DomainRules = r.getInt("domain_rules").value_or(0);
  s.CommonRules = r.getInt("common_rules").value_or(0);
  s.PersonalRules = r.getInt("personal_rules").value_or(0);
  s.QueryCount = r.getUint("query_count").value_or(0);
  s.MatchCount = r.getUint("match_count").value_or(0);
  s.CachedDomains = r.getInt("cached_domains").value_or(0);
  s.PortConflict = r.getBool("port_conflict").value_or(false);
  s.PortConflictText = r.getString("port_conflict_text").value_or("");
  s.KeptServing = r.getBool("kept_serving").value_or(false);
  s.NextID = r.getUint("next_id").value_or(0);
  r.getWith("events", s.Events,
            [](const JSON& v) { return decodeJSONArray<DNSProxyEvent>(v, "events", decodeDNSProxyEvent); });
  r.getWith("upstream_health", s.UpstreamHealth, [](const JSON& v) {
    return decodeJSONArray<DNSUpstreamHealth>(v, "upstream_health", decodeDNSUpstreamHealth);
  });
  s.Message = r.getString("message").value_or("");
  if (Status st = r.finish(); !st) return fail(st.error());
  return s;
}

}  // namespace vk
