#include "dnsproxy/dns_events_json.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "dnsproxy/dns_events.h"
#include "dnsproxy/dns_query_handler.h"

namespace vk {
namespace {

TEST(DNSEventsJSON, EventKeysAndOmissions) {
  DNSProxyEvent bare;
  bare.ID = 1;
  bare.At = "2025-03-07T09:05:01.25Z";
  bare.Source = "query";
  bare.Domain = "a.org";
  bare.QueryType = "AAAA";
  EXPECT_EQ(dumpCompact(dnsProxyEventJSON(bare)),
            R"({"id":1,"at":"2025-03-07T09:05:01.25Z","source":"query","domain":"a.org","query_type":"AAAA",)"
            R"("matched":false,"upstream":"","config_revision":0,"answer_ips":[],"route_results":[],"error":""})");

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
  EXPECT_EQ(dumpCompact(dnsProxyEventJSON(full)),
            R"({"id":1,"at":"2025-03-07T09:05:01.25Z","source":"query","domain":"a.org","query_type":"AAAA",)"
            R"("matched":true,"matched_rule":"a.org","match_source":"effective","upstream":"127.0.0.53",)"
            R"("config_revision":3,"answer_ips":["203.0.113.1"],"route_results":["203.0.113.1=added"],"error":"x",)"
            R"("transport":"UDP → TCP","attempts":2,"duration_ms":40,"retry_reason":"timeout"})");
}

TEST(DNSEventsJSON, TestResponseKeysAndOmissions) {
  DNSProxyTestResponse r;
  EXPECT_EQ(dumpCompact(dnsProxyTestResponseJSON(r)),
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
  EXPECT_EQ(dumpCompact(dnsProxyTestResponseJSON(r)),
            R"({"ok":true,"domain":"a.org","matched":true,"matched_rule":"org","match_source":"common",)"
            R"("upstream":"127.0.0.53","config_revision":2,"answer_ips":["1.2.3.4"],"error":"",)"
            R"("message":"dns proxy rule test"})");
}

}  // namespace
}  // namespace vk
