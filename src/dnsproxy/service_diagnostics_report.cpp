#include "dnsproxy/service_diagnostics_report.h"

#include <utility>

#include "approuting/app_records_json.h"
#include "core/config_json_fields.h"
#include "systemdns/service_recovery_status.h"

namespace vk {
namespace {

// A part's own decoder, its failure named by the report's key.
template <class Record, class Decode>
void readPart(JSONObjectReader& r, std::string_view key, Record& field, Decode&& decode) {
  r.getWith(key, field, [&](const JSON& v) -> Result<Record> {
    auto decoded = decode(v);
    if (!decoded) return fail(decoded.error().wrap(r.fieldName(key)));
    return decoded;
  });
}

Result<VeskConfig> decodeConfigPart(const JSON& value) {
  VeskConfig config;
  if (Status s = readJSONOver(value, config); !s) return fail(s.error());
  return config;
}

// Kept as written, once it reads as a recovery record.
Result<JSON> decodeRecoveryPart(const JSON& value) {
  if (auto checked = decodeServiceRecoveryStatus(value); !checked) return fail(checked.error());
  return value;
}

}  // namespace

JSON serviceDiagnosticsReportJSON(const ServiceDiagnosticsReport& r) {
  JSON j = JSON::object();
  j["ok"] = r.OK;
  j["collecting"] = r.Collecting;
  j["generation"] = r.Generation;
  j["stage"] = r.Stage;
  j["build"] = r.Build;
  j["pid"] = r.PID;
  j["created_at"] = r.CreatedAt;
  j["summary"] = r.Summary;
  j["config"] = toJSON(r.Config);
  j["dns"] = serviceDNSResponseJSON(r.DNS);
  j["dns_proxy"] = serviceDNSProxyStatusJSON(r.DNSProxy);
  j["app_connections"] = toJSON(r.AppConnections);
  j["app_auto_route"] = toJSON(r.AppAutoRoute);
  j["managed_routes"] = toJSON(r.ManagedRoutes);
  j["recovery"] = r.Recovery;
  j["errors"] = r.Errors ? JSON(*r.Errors) : JSON(nullptr);
  return j;
}

ServiceDiagnosticsReport failedServiceDiagnosticsReport(std::string summary) {
  ServiceDiagnosticsReport report = *decodeServiceDiagnosticsReport(JSON(nullptr));
  report.Summary = std::move(summary);
  return report;
}

Result<ServiceDiagnosticsReport> decodeServiceDiagnosticsReport(const JSON& value) {
  ServiceDiagnosticsReport d;
  d.DNS = *decodeServiceDNSResponse(JSON(nullptr));
  d.DNSProxy = *decodeServiceDNSProxyStatus(JSON(nullptr));
  d.AppConnections = *fromJSON<ServiceAppConnectionsResponse>(JSON(nullptr));
  d.AppAutoRoute = *fromJSON<ServiceAppRoutesResponse>(JSON(nullptr));
  d.ManagedRoutes = *fromJSON<ServiceManagedRoutesResponse>(JSON(nullptr));
  if (value.is_null()) return d;
  JSONObjectReader r(value, "ServiceDiagnosticsReport");
  d.OK = r.getBool("ok").value_or(false);
  d.Collecting = r.getBool("collecting").value_or(false);
  d.Generation = r.getUint("generation").value_or(0);
  d.Stage = r.getString("stage").value_or("");
  d.Build = r.getString("build").value_or("");
  d.PID = r.getInt("pid").value_or(0);
  d.CreatedAt = r.getString("created_at").value_or("");
  d.Summary = r.getString("summary").value_or("");
  readPart(r, "config", d.Config, decodeConfigPart);
  readPart(r, "dns", d.DNS, decodeServiceDNSResponse);
  readPart(r, "dns_proxy", d.DNSProxy, decodeServiceDNSProxyStatus);
  readPart(r, "app_connections", d.AppConnections, fromJSON<ServiceAppConnectionsResponse>);
  readPart(r, "app_auto_route", d.AppAutoRoute, fromJSON<ServiceAppRoutesResponse>);
  readPart(r, "managed_routes", d.ManagedRoutes, fromJSON<ServiceManagedRoutesResponse>);
  readPart(r, "recovery", d.Recovery, decodeRecoveryPart);
  if (r.state("errors") == FieldState::Present) d.Errors = r.getStringList("errors");
  if (Status s = r.finish(); !s) return fail(s.error());
  return d;
}

}  // namespace vk
