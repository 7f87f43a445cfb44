/*
 * Turns the diagnostics report into JSON and back through a single field table that serves both
 * directions. The proxy's part goes through its own record's functions, while the recovery part is
 * checked but passed on as raw JSON. Both also supply the value used when their key is missing or
 * null.
 */
#include "dnsproxy/service_diagnostics_report.h"

#include <tuple>
#include <utility>

#include "approuting/app_records_json.h"
#include "base/json_fields.h"
#include "core/config_json_fields.h"
#include "systemdns/service_dns_response_json.h"
#include "systemdns/service_recovery_status.h"

namespace vk {
namespace {

// Kept as written, once it reads as a recovery record.
Result<JSON> decodeRecoveryPart(const JSON& value) {
  // The decoded record is dropped and only its error matters; returning the input keeps keys the
  // record does not know.
  if (auto checked = decodeServiceRecoveryStatus(value); !checked) return fail(checked.error());
  return value;
}

JSON recoveryPartJSON(const JSON& value) { return value; }
JSON emptyRecoveryPart() { return JSON::object(); }
// Dereferenced unchecked, so the proxy's decoder must go on accepting null.
ServiceDNSProxyStatus zeroDNSProxyPart() { return *decodeServiceDNSProxyStatus(JSON(nullptr)); }

}  // namespace

// Each part's failure is named by the report's key.
template <>
struct JSONRecord<ServiceDiagnosticsReport> {
  using R = ServiceDiagnosticsReport;
  static constexpr std::string_view name = "ServiceDiagnosticsReport";
  // The order here is the order of the written keys, which a test pins byte for byte.
  static constexpr auto fields = std::tuple{
      jsonField("ok", &R::OK),
      jsonField("collecting", &R::Collecting),
      jsonField("generation", &R::Generation),
      jsonField("stage", &R::Stage),
      jsonField("build", &R::Build),
      jsonField("pid", &R::PID),
      jsonField("created_at", &R::CreatedAt),
      jsonField("summary", &R::Summary),
      jsonField("config", &R::Config),
      jsonField("dns", &R::DNS),
      jsonField("dns_proxy", &R::DNSProxy)
          .as(serviceDNSProxyStatusJSON, decodeServiceDNSProxyStatus)
          .zeroAs(zeroDNSProxyPart),
      jsonField("app_connections", &R::AppConnections),
      jsonField("app_auto_route", &R::AppAutoRoute),
      jsonField("managed_routes", &R::ManagedRoutes),
      jsonField("recovery", &R::Recovery).as(recoveryPartJSON, decodeRecoveryPart).zeroAs(emptyRecoveryPart),
      jsonField("errors", &R::Errors),
  };
};

JSON serviceDiagnosticsReportJSON(const ServiceDiagnosticsReport& r) { return toJSON(r); }

ServiceDiagnosticsReport failedServiceDiagnosticsReport(std::string summary) {
  // Decoding null leaves every key missing, so each part gets the decoder's own zero. This too
  // relies on null never failing.
  ServiceDiagnosticsReport report = *decodeServiceDiagnosticsReport(JSON(nullptr));
  report.Summary = std::move(summary);
  return report;
}

Result<ServiceDiagnosticsReport> decodeServiceDiagnosticsReport(const JSON& value) {
  return fromJSON<ServiceDiagnosticsReport>(value);
}

}  // namespace vk
