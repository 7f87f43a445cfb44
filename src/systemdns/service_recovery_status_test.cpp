// The recovery check's record as the service writes it reads back as the same record; a reply
// missing keys reads as zeros, and a wrong type fails naming the key.
#include "systemdns/service_recovery_status.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

// Every field away from its default.
ServiceRecoveryStatus fullRecoveryStatus() {
  // A field missing from the JSON table would come back as its default, so these values make the
  // round trip below fail in that case.
  ServiceRecoveryStatus s;
  s.OK = true;
  s.Build = "15.13.35-network-link-changes";
  s.PID = 4242;
  s.CheckedAt = "2026-12-16T21:39:03Z";
  s.Reason = "network_link_change";
  s.DNSProxyEnabled = true;
  s.DNSProxyRunning = true;
  s.SystemDNSLocalhost = true;
  s.DNSGuardActive = true;
  s.AppAutoRouteEnabled = true;
  s.AppAutoRouteRunning = true;
  s.ManagedRoutes = 12;
  s.ExpiredCleared = 3;
  s.ExpiredFailed = 1;
  s.Actions = {"route_match_dns_via_vpn:127.0.0.53", "cleanup_expired_routes:3"};
  // Non-ASCII text, so the round trip also covers UTF-8 inside a list.
  s.Errors = {"VPN-шлюз 127.0.10.1 недоступен; DNS-прокси и автоматическая маршрутизация приостановлены"};
  // LocalDNS has to be set here: the guard's local_dns key is left out when it is empty.
  s.Guard = {.Active = true, .OwnerPID = 4242, .Heartbeat = "2026-12-16T21:39:02Z", .LocalDNS = "127.0.0.1"};
  // Carries <, > and &, which matter to the HTML-safe writer; the plain dumpCompact further down
  // leaves them as they are.
  s.Message = "recovery <checked> & done";
  return s;
}

// The record goes through text and not just through a JSON value, so the writer's escaping and the
// parser take part in the comparison.
TEST(ServiceRecoveryStatusJSON, WhatTheServiceWritesReadsBackEqual) {
  const ServiceRecoveryStatus s = fullRecoveryStatus();
  const std::string body = dumpCompactHTMLSafe(serviceRecoveryStatusToJSON(s));
  // The limit equals the body's own length, so a body of exactly the permitted size must still be
  // accepted.
  auto value = parseFirstJSONValue(body, body.size());
  ASSERT_TRUE(value) << value.error().message();
  auto back = decodeServiceRecoveryStatus(*value);
  ASSERT_TRUE(back) << back.error().message();
  EXPECT_EQ(*back, s);
}

// Keys in their order, empty lists as [], the guard's local DNS only when set.
TEST(ServiceRecoveryStatusJSON, WritesEveryKeyInItsPlace) {
  // A default record still writes its empty strings, zeros and false flags; in the guard, only
  // local_dns is missing.
  EXPECT_EQ(dumpCompact(serviceRecoveryStatusToJSON(ServiceRecoveryStatus{})),
            R"({"ok":false,"build":"","pid":0,"checked_at":"","reason":"","dns_proxy_enabled":false,)"
            R"("dns_proxy_running":false,"system_dns_localhost":false,"dns_guard_active":false,)"
            R"("app_auto_route_enabled":false,"app_auto_route_running":false,"managed_routes":0,)"
            R"("expired_cleared":0,"expired_failed":0,"actions":[],"errors":[],)"
            R"("guard":{"active":false,"owner_pid":0,"heartbeat":""},"message":""})");
  // Same keys in the same places with the values filled in, and local_dns now closes the guard
  // object.
  EXPECT_EQ(dumpCompact(serviceRecoveryStatusToJSON(fullRecoveryStatus())),
            R"({"ok":true,"build":"15.13.35-network-link-changes","pid":4242,"checked_at":"2026-12-16T21:39:03Z",)"
            R"("reason":"network_link_change","dns_proxy_enabled":true,"dns_proxy_running":true,)"
            R"("system_dns_localhost":true,"dns_guard_active":true,"app_auto_route_enabled":true,)"
            R"("app_auto_route_running":true,"managed_routes":12,"expired_cleared":3,"expired_failed":1,)"
            R"("actions":["route_match_dns_via_vpn:127.0.0.53","cleanup_expired_routes:3"],)"
            R"("errors":["VPN-шлюз 127.0.10.1 недоступен; DNS-прокси и автоматическая маршрутизация приостановлены"],)"
            R"("guard":{"active":true,"owner_pid":4242,"heartbeat":"2026-12-16T21:39:02Z","local_dns":"127.0.0.1"},)"
            R"("message":"recovery <checked> & done"})");
}

TEST(ServiceRecoveryStatusJSON, DecoderKeepsToTheReplyRules) {
  struct Case {
    const char* body;
    std::string error;  // empty: decodes to a record with this reason
    std::string reason;
  };
  // Null is accepted for a list and for the guard, and the unknown key "future" is skipped. List
  // items are counted from zero, so the number in ["a",1] is item 1. Guard errors carry no
  // "ServiceRecoveryStatus.guard" prefix, because the table marks that field with bareErrors.
  const Case cases[] = {
      {"{}", "", ""},
      {R"({"reason":"not_checked_yet","guard":null,"actions":null,"future":{}})", "", "not_checked_yet"},
      {R"({"errors":["a",1]})", "field \"ServiceRecoveryStatus.errors\": expected list of strings, item 1 is number"},
      {R"({"guard":{"owner_pid":"1"}})", "field \"DNSGuardState.owner_pid\": expected integer, got string"},
      {R"({"guard":true})", "\"DNSGuardState\": expected object, got boolean"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // Parsing has to succeed even for the failing cases: their JSON is well formed and only the
    // types are wrong, so the error must come from the record decoder.
    auto value = parseJSON(c.body, 1 << 16);
    ASSERT_TRUE(value) << value.error().message();
    auto decoded = decodeServiceRecoveryStatus(*value);
    if (!c.error.empty()) {
      ASSERT_FALSE(decoded);
      EXPECT_EQ(decoded.error().message(), c.error);
      continue;
    }
    ASSERT_TRUE(decoded) << decoded.error().message();
    // Comparing against a whole default record, with only the reason filled in, shows that absent
    // and null keys left the other fields untouched.
    ServiceRecoveryStatus want;
    want.Reason = c.reason;
    EXPECT_EQ(*decoded, want);
  }
}

}  // namespace
}  // namespace vk
