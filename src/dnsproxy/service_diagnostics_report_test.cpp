// The diagnostics report as the service writes it reads back as the same record, parts
// included; the decoder ignores unknown keys, reads missing ones as zeros and refuses a wrong
// type by the name of its key, also deep inside a part.
#include "dnsproxy/service_diagnostics_report.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "support/diagnostics_reports.h"

namespace vk {
namespace {

// Goes through text instead of handing the JSON value straight to the decoder, so that escaping
// and parsing are covered as well. A parse failure comes back as this function's error, and the
// caller prints it like a decoding one.
Result<ServiceDiagnosticsReport> throughTheWire(const ServiceDiagnosticsReport& report) {
  const std::string body = dumpCompactHTMLSafe(serviceDiagnosticsReportJSON(report));
  auto value = parseFirstJSONValue(body, body.size());
  if (!value) return fail(value.error());
  return decodeServiceDiagnosticsReport(*value);
}

TEST(ServiceDiagnosticsReportJSON, WhatTheServiceWritesReadsBackEqual) {
  ServiceDiagnosticsReport placeholder;  // as the service has it before the first job
  // The decoder's zero for this field is false, so a lost "ok" key would show up as a difference.
  placeholder.OK = true;
  placeholder.Build = "15.13.35-network-link-changes";
  placeholder.Summary = "Диагностика ещё не выполнялась";
  ServiceDiagnosticsReport collecting = testing::fullDiagnosticsReport();
  collecting.Collecting = true;
  // Absent errors are written as null, while the next report's empty list is written as []. The
  // two compare as different, so the round trip has to keep them apart.
  collecting.Errors.reset();
  ServiceDiagnosticsReport noErrors = testing::fullDiagnosticsReport();
  noErrors.Errors.emplace();
  // The four reports cover errors that are filled, absent and empty, and parts that are filled and
  // default.
  for (const ServiceDiagnosticsReport& r : {testing::fullDiagnosticsReport(), placeholder, collecting, noErrors}) {
    auto back = throughTheWire(r);
    ASSERT_TRUE(back) << back.error().message();
    // Compares every field through the defaulted operator==, the raw recovery JSON included.
    EXPECT_EQ(*back, r);
    // The saved report writes the record back out: the same text.
    EXPECT_EQ(dumpCompact(serviceDiagnosticsReportJSON(*back)), dumpCompact(serviceDiagnosticsReportJSON(r)));
  }
}

TEST(ServiceDiagnosticsReportJSON, TheFailedReportIsZeroWithItsSummary) {
  // The text stands for any error message: it lands in the summary only, and the checks below find
  // the rest at zero.
  const ServiceDiagnosticsReport r = failedServiceDiagnosticsReport("connection refused");
  EXPECT_EQ(r.Summary, "connection refused");
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Generation, 0u);
  EXPECT_FALSE(r.DNSProxy.OK);
  EXPECT_FALSE(r.DNS.OK);
  EXPECT_FALSE(r.AppConnections.OK);
  EXPECT_FALSE(r.ManagedRoutes.OK);
  // An empty object and not null, so a reader can look up keys in it without a special case.
  EXPECT_EQ(r.Recovery, JSON::object());
  // Absent, not an empty list: an empty list would say that a report was made and found no errors.
  EXPECT_FALSE(r.Errors.has_value());
  EXPECT_TRUE(r.Config.DomainSuffixes.empty());
}

TEST(ServiceDiagnosticsReportJSON, DecoderKeepsToTheReplyRules) {
  struct Case {
    const char* body;
    std::string error;  // empty: decodes
  };
  // Errors nest from the outside in: a number in config's dns_proxy_enabled is reported under the
  // report's "config" and then under "config.dns_proxy_enabled". Inside a list the element's
  // record is named, without its index, as with DNSUpstreamHealth.requests. The -1 row fails
  // because the generation is unsigned. In the third row the upper-case key still counts, the
  // unknown one is skipped, and the two nulls read as missing keys.
  const Case cases[] = {
      {"{}", ""},
      {"null", ""},
      {R"({"GENERATION":3,"extra":{"a":[1]},"errors":null,"recovery":null})", ""},
      {R"({"generation":-1})", "field \"ServiceDiagnosticsReport.generation\": -1 out of range"},
      {R"({"collecting":"yes"})", "field \"ServiceDiagnosticsReport.collecting\": expected boolean, got string"},
      {R"({"errors":"none"})", "field \"ServiceDiagnosticsReport.errors\": expected array"},
      {R"({"config":{"dns_proxy_enabled":1}})",
       "field \"ServiceDiagnosticsReport.config\": field \"config.dns_proxy_enabled\": expected boolean"},
      {R"({"dns_proxy":{"upstream_health":[{"requests":"many"}]}})",
       "field \"ServiceDiagnosticsReport.dns_proxy\": field \"DNSUpstreamHealth.requests\""},
      {R"({"managed_routes":{"routes":[{"expires_at":"soon"}]}})",
       "field \"ServiceDiagnosticsReport.managed_routes\": field \"ManagedAppRoute.expires_at\": invalid RFC 3339 "
       "time"},
      {R"({"app_auto_route":{"added":"2"}})",
       "field \"ServiceDiagnosticsReport.app_auto_route\": field \"ServiceAppRoutesResponse.added\": expected "
       "integer"},
      {R"({"recovery":[]})", "field \"ServiceDiagnosticsReport.recovery\": \"ServiceRecoveryStatus\": expected object"},
      {R"({"recovery":{"actions":[1]}})",
       "field \"ServiceDiagnosticsReport.recovery\": field \"ServiceRecoveryStatus.actions\""},
      {"[]", "\"ServiceDiagnosticsReport\": expected object, got array"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    // The text must parse in every row, since the errors under test are the decoder's and not the
    // parser's.
    auto value = parseJSON(c.body, 1 << 16);
    ASSERT_TRUE(value) << value.error().message();
    auto decoded = decodeServiceDiagnosticsReport(*value);
    if (!c.error.empty()) {
      ASSERT_FALSE(decoded);
      // Only the start is compared, so a row may stop at the key's name and leave out the wording
      // that follows.
      EXPECT_TRUE(decoded.error().message().starts_with(c.error)) << decoded.error().message();
      // A refused row has no decoded value, so the checks below must not be reached.
      continue;
    }
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_FALSE(decoded->OK);
    EXPECT_FALSE(decoded->Errors.has_value());
    // The third row sends an explicit null here, and it too must become an empty object.
    EXPECT_EQ(decoded->Recovery, JSON::object());
    // The expected number is taken from the row's own text: only the row spelled in upper case
    // carries a generation that decodes, so it expects 3, and "{}" and "null" expect 0.
    EXPECT_EQ(decoded->Generation, std::string_view(c.body).find("GENERATION") != std::string_view::npos ? 3u : 0u);
  }
}

// Today's wire, pinned byte for byte (times set to fixed texts, so the machine's zone does not
// matter); the proxy's part is its own record's form.
TEST(ServiceDiagnosticsReportJSON, WritesTheKeysInTheirOrder) {
  ServiceDiagnosticsReport r = testing::fullDiagnosticsReport();
  r.CreatedAt = "2026-02-03T09:05:07+03:00";
  // The loop takes references, so the report itself changes. A default time is written as
  // 0001-01-01T00:00:00Z, which is the text pinned below.
  for (ManagedAppRoute& route : r.ManagedRoutes.Routes) route.AddedAt = route.LastSeenAt = route.ExpiresAt = {};
  // Recovery is raw JSON without typed fields, so its time is replaced by key.
  r.Recovery["checked_at"] = "2026-02-03T09:05:00+03:00";
  // A full report and a failed one, to pin both filled and zero forms. In the zero form some lists
  // are null (interfaces, processes, connections) and others are [] (the routes and errors of both
  // route parts), and the common and personal suffix lists are left out altogether. A
  // default-route flag that is not set is likewise omitted, as on the "Disconnected" interface.
  // The first text needs the x delimiter because its DNS summary ends in a bracket and a quote,
  // which would close a plain raw string early.
  const std::pair<ServiceDiagnosticsReport, std::string> cases[] = {
      {r,
       R"x({"ok":false,"collecting":false,"generation":7,"stage":"Завершено","build":"15.13.35-network-link-changes","pid":4242,"created_at":"2026-02-03T09:05:07+03:00","summary":"Требует внимания","config":{"gateway":"127.0.10.1","match_dns":"127.0.0.53","dns_proxy_enabled":true,"app_monitor_enabled":true,"app_auto_route_enabled":true,"app_route_ttl_minutes":90,"domain_suffixes":["example.com","example.org","personal.example"],"common_domain_suffixes":["example.com","example.org"],"personal_domain_suffixes":["personal.example"],"tracked_apps":["C:\\Apps\\telegram.exe","discord.exe"]},"dns":{"restore_pending":false,"ok":true,"operation":"diagnostics_dns_status","service":"VardelkinService","build":"15.13.35-network-link-changes","pid":4242,"message":"dns status for diagnostics report","system_dns_localhost":true,"summary":"DNS: 127.0.0.1 (локальный DNS-прокси)","interfaces":[{"InterfaceIndex":6,"InterfaceAlias":"Ethernet 6","AddressFamily":2,"ServerAddresses":["127.0.0.1"],"AdapterStatus":"Up","HasDefaultRoute":true,"InterfaceGUID":"{6B29FC40-CA47-1067-B31D-00DD01066206}","RouteCost":25,"DNSMode":"static","StaticServers":["127.0.0.1"],"SnapshotVersion":2,"FamilyEnabled":true},{"InterfaceIndex":9,"InterfaceAlias":"Disconnected","AddressFamily":2,"ServerAddresses":[],"AdapterStatus":"Up","InterfaceGUID":"{6B29FC40-CA47-1067-B31D-00DD01066209}","RouteCost":25,"DNSMode":"automatic","SnapshotVersion":2,"FamilyEnabled":true},{"InterfaceIndex":7,"InterfaceAlias":"Ethernet 7","AddressFamily":23,"ServerAddresses":["::1"],"AdapterStatus":"Up","HasDefaultRoute":true,"InterfaceGUID":"{6B29FC40-CA47-1067-B31D-00DD01066207}","RouteCost":25,"DNSMode":"automatic","SnapshotVersion":2,"FamilyEnabled":true}]},"dns_proxy":"the proxy's record","app_connections":{"ok":true,"build":"15.13.35-network-link-changes","pid":4242,"enabled":true,"auto_route_enabled":true,"auto_route_running":false,"tracked_apps":2,"matched_processes":1,"count":1,"managed_routes":2,"processes":[{"process_id":5150,"process_name":"telegram.exe","exe_path":"C:\\Apps\\telegram.exe","match_kind":"full-path","target":"C:\\Apps\\telegram.exe"}],"connections":[{"process_id":5150,"process_name":"telegram.exe","exe_path":"C:\\Apps\\telegram.exe","local_address":"127.0.0.1","local_port":50123,"remote_address":"127.0.40.1","remote_port":443,"state":"ESTABLISHED/iphlpapi","route_candidate":true,"protocol":"TCP"}],"message":"app connections"},"app_auto_route":{"ok":true,"build":"15.13.35-network-link-changes","pid":4242,"target":"","gateway":"127.0.10.1","connections":1,"candidates":1,"added":0,"already":1,"changed":0,"skipped":0,"failed":0,"cleared":0,"managed_routes":2,"routes":["127.0.40.1/32"],"errors":[],"message":"auto-route pass"},"managed_routes":{"ok":true,"build":"15.13.35-network-link-changes","pid":4242,"count":2,"expired":0,"cleared":0,"failed":0,"routes":[{"route":"127.0.40.1/32","ip":"127.0.40.1","gateway":"127.0.10.1","target":"C:\\Apps\\telegram.exe","process_name":"telegram.exe","exe_path":"C:\\Apps\\telegram.exe","remote_port":443,"state":"active","added_at":"0001-01-01T00:00:00Z","last_seen_at":"0001-01-01T00:00:00Z","expires_at":"0001-01-01T00:00:00Z","add_count":1,"last_result":"added"},{"route":"127.0.40.2/32","ip":"127.0.40.2","gateway":"127.0.10.1","target":"C:\\Apps\\discord.exe","process_name":"discord.exe","exe_path":"C:\\Apps\\discord.exe","remote_port":443,"state":"active","added_at":"0001-01-01T00:00:00Z","last_seen_at":"0001-01-01T00:00:00Z","expires_at":"0001-01-01T00:00:00Z","add_count":2,"last_result":"added"}],"errors":[],"message":"managed routes diagnostics"},"recovery":{"ok":false,"build":"15.13.35-network-link-changes","pid":4242,"checked_at":"2026-02-03T09:05:00+03:00","reason":"diagnostics_report","dns_proxy_enabled":true,"dns_proxy_running":true,"system_dns_localhost":true,"dns_guard_active":true,"app_auto_route_enabled":true,"app_auto_route_running":false,"managed_routes":2,"expired_cleared":3,"expired_failed":0,"actions":["start_dns_proxy","cleanup_expired_routes:3","switch_dns_to_localhost"],"errors":["failed to start App Auto-route worker"," маршрут не добавлен "],"guard":{"active":true,"owner_pid":4242,"heartbeat":"","local_dns":"127.0.0.1"},"message":"recovery check"},"errors":["App Auto-route включён, но worker не запущен"," шлюз не ответил "]})x"},
      {failedServiceDiagnosticsReport("нет связи"),
       R"({"ok":false,"collecting":false,"generation":0,"stage":"","build":"","pid":0,"created_at":"","summary":"нет связи","config":{"gateway":"","match_dns":"","dns_proxy_enabled":false,"app_monitor_enabled":false,"app_auto_route_enabled":false,"app_route_ttl_minutes":0,"domain_suffixes":[],"tracked_apps":[]},"dns":{"restore_pending":false,"ok":false,"operation":"","service":"","build":"","pid":0,"message":"","system_dns_localhost":false,"summary":"","interfaces":null},"dns_proxy":"the proxy's record","app_connections":{"ok":false,"build":"","pid":0,"enabled":false,"auto_route_enabled":false,"auto_route_running":false,"tracked_apps":0,"matched_processes":0,"count":0,"managed_routes":0,"processes":null,"connections":null,"message":""},"app_auto_route":{"ok":false,"build":"","pid":0,"target":"","gateway":"","connections":0,"candidates":0,"added":0,"already":0,"changed":0,"skipped":0,"failed":0,"cleared":0,"managed_routes":0,"routes":[],"errors":[],"message":""},"managed_routes":{"ok":false,"build":"","pid":0,"count":0,"expired":0,"cleared":0,"failed":0,"routes":[],"errors":[],"message":""},"recovery":{},"errors":null})"},
  };
  for (const auto& [report, text] : cases) {
    JSON j = serviceDiagnosticsReportJSON(report);
    // Checked against the proxy's own converter first and only then overwritten with a fixed text,
    // so a change to that record's form does not disturb the texts pinned here.
    EXPECT_EQ(j["dns_proxy"], serviceDNSProxyStatusJSON(report.DNSProxy));
    j["dns_proxy"] = "the proxy's record";
    // Comparing text and not JSON values makes the order of the keys part of the check.
    EXPECT_EQ(dumpCompact(j), text);
  }
}

}  // namespace
}  // namespace vk
