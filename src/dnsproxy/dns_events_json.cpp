#include "dnsproxy/dns_events_json.h"

#include "base/json.h"
#include "dnsproxy/dns_events.h"
#include "dnsproxy/dns_query_handler.h"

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

}  // namespace vk
