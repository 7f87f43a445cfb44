/*
 * Pins down the JSON form of DNS proxy events, rule-test responses and the service's event-list
 * reply. The encoding tests compare toJSON's compact dump byte for byte, so key order and the
 * choice of omitted keys are part of the contract. The round-trip tests carry values through dump,
 * parse and fromJSON and compare them with operator==, so a field lost in either direction shows
 * up. The last test feeds hand-written JSON to the decoders to fix what they accept and refuse.
 */
#include "dnsproxy/dns_events_json.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "dnsproxy/dns_events.h"

namespace vk {
namespace {

TEST(DNSEventsJSON, EventKeysAndOmissions) {
  DNSProxyEvent bare;
  bare.ID = 1;
  bare.At = "2025-03-07T09:05:01.25Z";
  bare.Source = "query";
  bare.Domain = "a.org";
  bare.QueryType = "AAAA";
  // Keys such as matched_rule, transport and attempts vanish when their field is unset, while
  // matched, upstream, config_revision, both lists and error stay, the empty lists as [] rather
  // than null.
  EXPECT_EQ(dumpCompact(toJSON(bare)),
            R"({"id":1,"at":"2025-03-07T09:05:01.25Z","source":"query","domain":"a.org","query_type":"AAAA",)"
            R"("matched":false,"upstream":"","config_revision":0,"answer_ips":[],"route_results":[],"error":""})");

  // Sets the fields that were left out above, so the second dump shows where each optional key
  // belongs: matched_rule right after matched, transport right after error.
  DNSProxyEvent full = bare;
  full.Matched = true;
  full.MatchedRule = "a.org";
  full.MatchSource = "effective";
  full.Upstream = "127.0.0.53";
  full.ConfigRev = 3;
  full.AnswerIPs = {"203.0.113.1"};
  full.RouteResults = {"203.0.113.1=added"};
  full.Error = "x";
  full.Transport = "UDP → TCP";
  full.Attempts = 2;
  full.DurationMS = 40;
  full.RetryReason = "timeout";
  full.RoutingStopped = true;
  EXPECT_EQ(dumpCompact(toJSON(full)),
            R"({"id":1,"at":"2025-03-07T09:05:01.25Z","source":"query","domain":"a.org","query_type":"AAAA",)"
            R"("matched":true,"matched_rule":"a.org","match_source":"effective","upstream":"127.0.0.53",)"
            R"("config_revision":3,"answer_ips":["203.0.113.1"],"route_results":["203.0.113.1=added"],"error":"x",)"
            R"("transport":"UDP → TCP","attempts":2,"duration_ms":40,"retry_reason":"timeout",)"
            R"("routing_stopped":true})");
}

TEST(DNSEventsJSON, TestResponseKeysAndOmissions) {
  DNSProxyTestResponse r;
  // Nothing here sets a message, yet both dumps must carry the same fixed text.
  EXPECT_EQ(dumpCompact(toJSON(r)),
            R"({"ok":false,"domain":"","matched":false,"upstream":"","config_revision":0,"answer_ips":[],)"
            R"("error":"","message":"dns proxy rule test"})");
  r.OK = true;
  r.Domain = "a.org";
  r.Matched = true;
  r.MatchedRule = "org";
  r.MatchSource = "common";
  r.Upstream = "127.0.0.53";
  r.ConfigRevision = 2;
  r.AnswerIPs = {"1.2.3.4"};
  EXPECT_EQ(dumpCompact(toJSON(r)),
            R"({"ok":true,"domain":"a.org","matched":true,"matched_rule":"org","match_source":"common",)"
            R"("upstream":"127.0.0.53","config_revision":2,"answer_ips":["1.2.3.4"],"error":"",)"
            R"("message":"dns proxy rule test"})");
}

DNSProxyEvent fullEvent() {
  DNSProxyEvent e;
  // The largest 64-bit unsigned value: a detour through a signed integer or a double would not
  // bring it back intact.
  e.ID = 18446744073709551615u;
  e.At = "2025-03-07T09:05:01.25Z";
  e.Source = "query";
  e.Domain = "пример.рф";
  e.QueryType = "A";
  e.Matched = true;
  e.MatchedRule = "рф";
  e.MatchSource = "common_personal";
  e.Upstream = "127.0.0.53";
  e.ConfigRev = 12;
  e.AnswerIPs = {"203.0.113.1", "203.0.113.2"};
  e.RouteResults = {"203.0.113.1=added", "203.0.113.2=exists"};
  e.Error = "upstream timeout";
  e.Transport = "UDP → TCP";
  e.Attempts = 3;
  e.DurationMS = 1234;
  e.RetryReason = "truncated";
  return e;
}

TEST(DNSEventsJSON, EventsRoundTripThroughTheServicesEncoder) {
  DNSProxyEvent bare;
  bare.ID = 1;
  bare.At = "2025-03-07T09:05:01Z";
  bare.Source = "cache";
  DNSProxyEvent kept = fullEvent();
  // Leaves MatchedRule and MatchSource filled in while Matched is false. The round trip holds only
  // if the encoder omits those keys for being empty, not for the event being unmatched.
  kept.Matched = false;
  kept.RoutingStopped = true;
  // The default event covers the omitted keys: decoding must restore each absent one to its
  // default.
  for (const DNSProxyEvent& e : {bare, fullEvent(), kept, DNSProxyEvent{}}) {
    SCOPED_TRACE(e.Domain);
    auto back = fromJSON<DNSProxyEvent>(parseJSON(dumpCompact(toJSON(e)), 1 << 20).value());
    // Must be an ASSERT, since the next line dereferences the result.
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, e);
  }
}

TEST(DNSEventsJSON, TestResponsesRoundTripThroughTheServicesEncoder) {
  DNSProxyTestResponse failed;
  failed.Domain = "bad_domain";
  failed.Error = "invalid domain";
  DNSProxyTestResponse matched;
  matched.OK = true;
  matched.Domain = "a.org";
  matched.Matched = true;
  matched.MatchedRule = "org";
  matched.MatchSource = "common";
  matched.Upstream = "127.0.0.53";
  matched.ConfigRevision = 2;
  matched.AnswerIPs = {"1.2.3.4"};
  for (const DNSProxyTestResponse& r : {failed, matched, DNSProxyTestResponse{}}) {
    SCOPED_TRACE(r.Domain);
    auto back = fromJSON<DNSProxyTestResponse>(parseJSON(dumpCompact(toJSON(r)), 1 << 20).value());
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, r);
  }
}

TEST(DNSEventsJSON, DecodersAreLenientAboutKeysAndStrictAboutTypes) {
  // Keys of another case, unknown keys, nulls and missing keys.
  auto e =
      fromJSON<DNSProxyEvent>(JSON::parse(R"({"ID":7,"Domain":"a.org","answer_ips":null,"later":[1],"error":null})"));
  ASSERT_TRUE(e) << e.error().message();
  EXPECT_EQ(e->ID, 7u);
  EXPECT_EQ(e->Domain, "a.org");
  EXPECT_TRUE(e->AnswerIPs.empty());
  // A default-constructed JSON value decodes to a default event, unlike the array refused below.
  EXPECT_EQ(fromJSON<DNSProxyEvent>(JSON()).value(), DNSProxyEvent{});

  // A numeric string is not converted, and the error has to name the offending key.
  auto bad = fromJSON<DNSProxyEvent>(JSON::parse(R"({"id":"7"})"));
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("id"), std::string::npos) << bad.error().message();
  // A negative id is refused rather than wrapped round to a huge unsigned one.
  EXPECT_FALSE(fromJSON<DNSProxyEvent>(JSON::parse(R"({"id":-1})")));
  EXPECT_FALSE(fromJSON<DNSProxyEvent>(JSON::parse("[1]")));
  EXPECT_FALSE(fromJSON<DNSProxyTestResponse>(JSON::parse(R"({"ok":"yes"})")));

  auto reply = fromJSON<ServiceDNSProxyEventsResponse>(JSON::parse(R"({"ok":true,"next_id":9})"));
  ASSERT_TRUE(reply) << reply.error().message();
  EXPECT_TRUE(reply->OK);
  EXPECT_EQ(reply->NextID, 9u);
  EXPECT_TRUE(reply->Events.empty());
  EXPECT_FALSE(fromJSON<ServiceDNSProxyEventsResponse>(JSON::parse(R"({"ok":true})")).value().Running);
  EXPECT_FALSE(fromJSON<ServiceDNSProxyEventsResponse>(JSON::parse(R"({"ok":true})")).value().KeptServing);
  // Shows that the key is really read, so the false above comes from its absence.
  EXPECT_TRUE(fromJSON<ServiceDNSProxyEventsResponse>(JSON::parse(R"({"kept_serving":true})")).value().KeptServing);
  // One bad event fails the whole reply, naming the key.
  auto broken =
      fromJSON<ServiceDNSProxyEventsResponse>(JSON::parse(R"({"ok":true,"events":[{"id":1},{"matched":1}]})"));
  // The first event is valid, but the 1 given for a boolean in the second still sinks the reply.
  ASSERT_FALSE(broken);
  EXPECT_NE(broken.error().message().find("matched"), std::string::npos) << broken.error().message();
  EXPECT_FALSE(fromJSON<ServiceDNSProxyEventsResponse>(JSON::parse(R"({"events":{}})")));
  // Type errors inside the nested health entries fail the reply too.
  EXPECT_FALSE(fromJSON<ServiceDNSProxyEventsResponse>(JSON::parse(R"({"upstream_health":[{"server":5}]})")));
}

}  // namespace
}  // namespace vk
