// The diagnostics report as the service writes it reads back as the same record, parts
// included; the decoder ignores unknown keys, reads missing ones as zeros and refuses a wrong
// type by the name of its key, also deep inside a part.
#include "dnsproxy/service_diagnostics_report.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "support/diagnostics_reports.h"

namespace vk {
namespace {

Result<ServiceDiagnosticsReport> throughTheWire(const ServiceDiagnosticsReport& report) {
  const std::string body = dumpCompactHTMLSafe(serviceDiagnosticsReportJSON(report));
  auto value = parseFirstJSONValue(body, body.size());
  if (!value) return fail(value.error());
  return decodeServiceDiagnosticsReport(*value);
}

TEST(ServiceDiagnosticsReportJSON, WhatTheServiceWritesReadsBackEqual) {
  ServiceDiagnosticsReport placeholder;  // as the service has it before the first job
  placeholder.OK = true;
  placeholder.Build = "15.13.35-network-link-changes";
  placeholder.Summary = "Диагностика ещё не выполнялась";
  ServiceDiagnosticsReport collecting = testing::fullDiagnosticsReport();
  collecting.Collecting = true;
  collecting.Errors.reset();
  ServiceDiagnosticsReport noErrors = testing::fullDiagnosticsReport();
  noErrors.Errors.emplace();
  for (const ServiceDiagnosticsReport& r : {testing::fullDiagnosticsReport(), placeholder, collecting, noErrors}) {
    auto back = throughTheWire(r);
    ASSERT_TRUE(back) << back.error().message();
    EXPECT_EQ(*back, r);
    // The saved report writes the record back out: the same text.
    EXPECT_EQ(dumpCompact(serviceDiagnosticsReportJSON(*back)), dumpCompact(serviceDiagnosticsReportJSON(r)));
  }
}

TEST(ServiceDiagnosticsReportJSON, TheFailedReportIsZeroWithItsSummary) {
  const ServiceDiagnosticsReport r = failedServiceDiagnosticsReport("connection refused");
  EXPECT_EQ(r.Summary, "connection refused");
  EXPECT_FALSE(r.OK);
  EXPECT_EQ(r.Generation, 0u);
  EXPECT_FALSE(r.DNSProxy.OK);
  EXPECT_FALSE(r.DNS.OK);
  EXPECT_FALSE(r.AppConnections.OK);
  EXPECT_FALSE(r.ManagedRoutes.OK);
  EXPECT_EQ(r.Recovery, JSON::object());
  EXPECT_FALSE(r.Errors.has_value());
  EXPECT_TRUE(r.Config.DomainSuffixes.empty());
}

TEST(ServiceDiagnosticsReportJSON, DecoderKeepsToTheReplyRules) {
  struct Case {
    const char* body;
    std::string error;  // empty: decodes
  };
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
    auto value = parseJSON(c.body, 1 << 16);
    ASSERT_TRUE(value) << value.error().message();
    auto decoded = decodeServiceDiagnosticsReport(*value);
    if (!c.error.empty()) {
      ASSERT_FALSE(decoded);
      EXPECT_TRUE(decoded.error().message().starts_with(c.error)) << decoded.error().message();
      continue;
    }
    ASSERT_TRUE(decoded) << decoded.error().message();
    EXPECT_FALSE(decoded->OK);
    EXPECT_FALSE(decoded->Errors.has_value());
    EXPECT_EQ(decoded->Recovery, JSON::object());
    EXPECT_EQ(decoded->Generation, std::string_view(c.body).find("GENERATION") != std::string_view::npos ? 3u : 0u);
  }
}

}  // namespace
}  // namespace vk
