// The service's diagnostics report: a request queues a job and gets its generation at once; one
// worker at a time runs the jobs in order and publishes a live report whose stage changes as it
// goes. Collection never fails: each part carries its own failures, summarised in the problem
// list, the verdict and a one-line Russian summary.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "approuting/app_records.h"
#include "base/clock.h"
#include "base/json.h"
#include "core/config.h"
#include "dnsproxy/service_diagnostics_report.h"
#include "service/api_dns_status.h"
#include "service/api_system_dns.h"
#include "systemdns/dns_backup_item.h"

namespace vk {

struct serviceDiagnosticsJob {
  std::uint64_t Generation = 0;
  bool RunRecovery = false;
};

// Where a collection reads from. Empty functions give empty parts.
struct ServiceDiagnosticsSources {
  // Empty: the machine-wide configuration file.
  std::function<VeskConfig()> loadServiceConfig;
  // Runs a recovery check with the reason and gives its record; empty: the last one is taken.
  std::function<JSON(const std::string& reason)> serviceRecoveryCheck;
  std::function<JSON()> lastServiceRecoveryStatus;
  // The Windows DNS read now, never the remembered copy.
  std::function<std::vector<DNSBackupItem>()> readSystemDNS;
  // The full proxy status, told the system DNS's verdict just read; and the fast one.
  std::function<ServiceDNSProxyStatus(bool systemDNSLocalhost)> dnsProxyStatus;
  std::function<ServiceDNSProxyStatus()> fastDNSProxyStatus;
  // The application routing: the tracked applications' connections, the worker and the routes.
  std::function<ServiceAppConnectionsResponse()> appConnections;
  std::function<ServiceAppRoutesResponse()> appAutoRouteStatus;
  std::function<bool()> appAutoRouteRunning;
  std::function<ServiceManagedRoutesResponse(const std::string& message)> managedRoutes;
  // A probe result at most maxAge old, else a fresh probe.
  std::function<bool(const std::string& gateway, std::chrono::nanoseconds maxAge)> gatewayAvailable;
  const Clock& clock = systemClock();
};

class ServiceDiagnostics {
 public:
  explicit ServiceDiagnostics(ServiceDiagnosticsSources sources) : sources_(std::move(sources)) {}
  // Waits for a job under way; queued ones are dropped.
  ~ServiceDiagnostics();
  ServiceDiagnostics(const ServiceDiagnostics&) = delete;
  ServiceDiagnostics& operator=(const ServiceDiagnostics&) = delete;

  // The job's generation; starts the worker when none runs. Never blocks beyond the queue lock.
  std::uint64_t queueServiceDiagnosticsReport(bool runRecovery);
  // The live report, or the placeholder before the first job.
  ServiceDiagnosticsReport serviceDiagnosticsState() const;
  // Only for the live report of that generation while it is collecting.
  void setServiceDiagnosticsStage(std::uint64_t generation, std::string_view stage);
  // The finished report, before the worker marks it done.
  ServiceDiagnosticsReport collectServiceDiagnosticsReport(std::uint64_t generation, bool runRecovery);

 private:
  void runServiceDiagnosticsWorker();
  VeskConfig loadConfig() const;
  ServiceDiagnosticsReport blankReport() const;

  ServiceDiagnosticsSources sources_;
  std::atomic<std::uint64_t> diagnosticsGeneration{0};
  mutable std::mutex diagnosticsMu;  // guards the four below
  std::deque<serviceDiagnosticsJob> diagnosticsJobs;
  bool diagnosticsWorkerRunning = false;
  bool stopping_ = false;
  std::optional<ServiceDiagnosticsReport> currentDiagnosticsReport;
  // The last worker, joined before the next one starts; its own lock, held across the join.
  std::mutex workerHandleMu;
  std::thread worker_;
};

}  // namespace vk
