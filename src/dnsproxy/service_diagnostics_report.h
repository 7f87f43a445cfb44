// The service's diagnostics report as GET and POST /diagnostics/report send it, shared by the
// service, which collects it, and the GUI, which reads it back, shows it and saves it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "approuting/app_records.h"
#include "base/json.h"
#include "base/result.h"
#include "core/config.h"
#include "dnsproxy/dns_proxy_status_record.h"
#include "systemdns/service_dns_response.h"

namespace vk {

struct ServiceDiagnosticsReport {
  bool OK = false;
  bool Collecting = false;
  std::uint64_t Generation = 0;
  std::string Stage;
  std::string Build;  // empty: no report
  std::int64_t PID = 0;
  std::string CreatedAt;
  std::string Summary;
  VeskConfig Config;
  ServiceDNSResponse DNS;
  ServiceDNSProxyStatus DNSProxy;
  ServiceAppConnectionsResponse AppConnections;
  ServiceAppRoutesResponse AppAutoRoute;
  ServiceManagedRoutesResponse ManagedRoutes;
  // The recovery check's record as the service wrote it (a ServiceRecoveryStatus).
  JSON Recovery = JSON::object();
  std::optional<std::vector<std::string>> Errors;  // null in the placeholder and while collecting
  bool operator==(const ServiceDiagnosticsReport&) const = default;
};

JSON serviceDiagnosticsReportJSON(const ServiceDiagnosticsReport& report);

// One value as the service writes it: unknown keys are ignored, keys match without regard to
// case, a missing or null key stays zero (so "ok" is false, "recovery" an empty object and
// "errors" absent), a value of the wrong type fails naming its key, also inside a part. The
// text it comes from is bounded by the caller's read.
Result<ServiceDiagnosticsReport> decodeServiceDiagnosticsReport(const JSON& value);

// The report of a request that failed: every part zero, the error's text as the summary.
ServiceDiagnosticsReport failedServiceDiagnosticsReport(std::string summary);

}  // namespace vk
