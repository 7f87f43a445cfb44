/*
 * Collects a report on the service's state on one background thread. A request takes a generation
 * number and queues a job; the worker publishes an unfinished report, updates its stage as the
 * collection goes on and at last replaces it with the finished one. Readers get a copy of the
 * current report, or a placeholder before the first run. diagnosticsMu guards the queue, the flags
 * and the current report, workerHandleMu only the thread handle. The data comes from callbacks in
 * sources_, and a part whose callback is not set stays blank.
 */
#include "service/service_diagnostics.h"

#include <algorithm>

#include "base/text.h"
#include "base/time_format.h"
#include "core/build_info.h"
#include "core/config_files.h"
#include "dnsproxy/dns_events.h"
#include "dnsproxy/gateway_safety.h"
#include "platform/session.h"
#include "service/service_recovery.h"
#include "systemdns/dns_managed.h"

namespace vk {
namespace {

// A probe of the gateway at most this old is taken as it is.
constexpr std::chrono::seconds kDiagnosticsGatewayProbeAge{10};

constexpr const char* kDone = "Завершено";

// Takes a record of unknown shape: no object, no "errors" or no array gives an empty list, and
// entries that are not strings are skipped.
std::vector<std::string> recoveryErrors(const JSON& recovery) {
  std::vector<std::string> out;
  if (!recovery.is_object()) return out;
  const auto it = recovery.find("errors");
  if (it == recovery.end() || !it->is_array()) return out;
  for (const JSON& e : *it) {
    if (e.is_string()) out.push_back(e.get<std::string>());
  }
  return out;
}

// Only JSON integers count: 3 gives 3, while 3.0, "3" and a missing key give 0.
std::int64_t recoveryNumber(const JSON& recovery, const char* key) {
  if (!recovery.is_object()) return 0;
  const auto it = recovery.find(key);
  return it != recovery.end() && it->is_number_integer() ? it->get<std::int64_t>() : 0;
}

bool recoveryOK(const JSON& recovery) {
  if (!recovery.is_object()) return false;
  const auto it = recovery.find("ok");
  return it != recovery.end() && it->is_boolean() && it->get<bool>();
}

}  // namespace

// Drops the waiting jobs but lets a running collection finish, so destruction can take as long as
// that collection. diagnosticsMu is released before the join because the worker needs it to store
// its report and to see the empty queue.
ServiceDiagnostics::~ServiceDiagnostics() {
  {
    std::lock_guard lock(diagnosticsMu);
    stopping_ = true;
    diagnosticsJobs.clear();
  }
  std::lock_guard handle(workerHandleMu);
  if (worker_.joinable()) worker_.join();
}

// The configured source goes first; without one the service's usual configuration is loaded.
VeskConfig ServiceDiagnostics::loadConfig() const {
  return sources_.loadServiceConfig ? sources_.loadServiceConfig() : loadServiceConfig();
}

// Build, process id and time; every part the empty record.
ServiceDiagnosticsReport ServiceDiagnostics::blankReport() const {
  ServiceDiagnosticsReport r;
  r.Build = std::string(buildLabel);
  r.PID = static_cast<std::int64_t>(platform::currentProcessId());
  r.CreatedAt = formatRFC3339UTC(sources_.clock.now());
  r.Recovery = serviceRecoveryStatusToJSON(ServiceRecoveryStatus{});
  return r;
}

std::uint64_t ServiceDiagnostics::queueServiceDiagnosticsReport(bool runRecovery) {
  // Taken before the lock: two requests at the same moment may queue in the other order.
  const std::uint64_t generation = ++diagnosticsGeneration;
  bool startWorker = false;
  {
    std::lock_guard lock(diagnosticsMu);
    // While stopping, the caller still gets a number, but no report will be collected for it.
    if (stopping_) return generation;
    diagnosticsJobs.push_back({generation, runRecovery});
    // The flag changes under the same lock as the queue. The worker clears it only when it finds
    // the queue empty, so a new job is either seen by the running worker or starts another; it
    // cannot be left lying.
    if (!diagnosticsWorkerRunning) diagnosticsWorkerRunning = startWorker = true;
  }
  if (startWorker) {
    std::lock_guard handle(workerHandleMu);
    // The previous worker has found its queue empty and is ending.
    if (worker_.joinable()) worker_.join();
    // Assigning over a thread that is still joinable would end the process, hence the join just
    // before.
    worker_ = std::thread([this] { runServiceDiagnosticsWorker(); });
  }
  return generation;
}

ServiceDiagnosticsReport ServiceDiagnostics::serviceDiagnosticsState() const {
  {
    std::lock_guard lock(diagnosticsMu);
    // A filled Build marks a report that the worker has published.
    if (currentDiagnosticsReport && !currentDiagnosticsReport->Build.empty()) return *currentDiagnosticsReport;
  }
  // Made outside the lock, so loading the configuration and asking the sources do not hold up the
  // worker. The placeholder is not stored: each call before the first run makes its own.
  ServiceDiagnosticsReport placeholder = blankReport();
  placeholder.OK = true;
  placeholder.Summary = "Диагностика ещё не выполнялась";
  placeholder.Config = loadConfig();
  if (sources_.fastDNSProxyStatus) placeholder.DNSProxy = sources_.fastDNSProxyStatus();
  if (sources_.lastServiceRecoveryStatus) placeholder.Recovery = sources_.lastServiceRecoveryStatus();
  return placeholder;
}

void ServiceDiagnostics::setServiceDiagnosticsStage(std::uint64_t generation, std::string_view stage) {
  std::lock_guard lock(diagnosticsMu);
  // A stage is written only into the unfinished report of its own generation, so a late call
  // cannot alter a finished report or that of another job.
  if (!currentDiagnosticsReport || currentDiagnosticsReport->Generation != generation ||
      !currentDiagnosticsReport->Collecting) {
    return;
  }
  const std::string text(trimSpace(stage));
  currentDiagnosticsReport->Stage = text;
  currentDiagnosticsReport->Summary = "Диагностика выполняется: " + (text.empty() ? std::string("не задан") : text);
}

void ServiceDiagnostics::runServiceDiagnosticsWorker() {
  for (;;) {
    serviceDiagnosticsJob job;
    {
      std::lock_guard lock(diagnosticsMu);
      if (diagnosticsJobs.empty()) {
        diagnosticsWorkerRunning = false;
        return;
      }
      job = diagnosticsJobs.front();
      diagnosticsJobs.pop_front();
      ServiceDiagnosticsReport preparing = blankReport();
      preparing.Collecting = true;
      preparing.Generation = job.Generation;
      preparing.Stage = "Подготовка";
      preparing.Summary = "Диагностика выполняется: подготовка";
      preparing.Config = loadConfig();
      // Published under the same lock that took the job, so a reader never finds the job gone from
      // the queue with no trace of it. The stage updates also need this report in place.
      currentDiagnosticsReport = std::move(preparing);
    }
    // Runs without the lock: each stage update takes diagnosticsMu itself, and the mutex cannot be
    // locked twice by one thread.
    ServiceDiagnosticsReport done = collectServiceDiagnosticsReport(job.Generation, job.RunRecovery);
    done.Collecting = false;
    done.Generation = job.Generation;
    done.Stage = kDone;
    // Held only to the end of this pass, so the next pass can lock again.
    std::lock_guard lock(diagnosticsMu);
    currentDiagnosticsReport = std::move(done);
  }
}

ServiceDiagnosticsReport ServiceDiagnostics::collectServiceDiagnosticsReport(std::uint64_t generation,
                                                                             bool runRecovery) {
  const auto stage = [&](std::string_view text) { setServiceDiagnosticsStage(generation, text); };
  ServiceDiagnosticsReport r = blankReport();

  stage("Чтение конфигурации");
  r.Config = loadConfig();

  // A job that asks for recovery, but has no check configured, falls back to the last stored
  // record.
  if (runRecovery && sources_.serviceRecoveryCheck) {
    stage("Проверка и восстановление компонентов");
    r.Recovery = sources_.serviceRecoveryCheck("diagnostics_report");
  } else if (sources_.lastServiceRecoveryStatus) {
    r.Recovery = sources_.lastServiceRecoveryStatus();
  }

  stage("Чтение настроек DNS Windows");
  const std::vector<DNSBackupItem> items =
      sources_.readSystemDNS ? sources_.readSystemDNS() : std::vector<DNSBackupItem>{};
  r.DNS = serviceDNSResponseFor(items, "diagnostics_dns_status", "dns status for diagnostics report");

  stage("Проверка DNS-прокси и порта 53");
  // Uses the localhost answer from the DNS reading above, so that step must come first.
  if (sources_.dnsProxyStatus) r.DNSProxy = sources_.dnsProxyStatus(r.DNS.SystemDNSLocalhost);

  stage("Проверка приложений");
  if (sources_.appConnections) r.AppConnections = sources_.appConnections();
  if (sources_.appAutoRouteStatus) r.AppAutoRoute = sources_.appAutoRouteStatus();
  const bool autoRouteRunning = sources_.appAutoRouteRunning && sources_.appAutoRouteRunning();

  stage("Проверка управляемых маршрутов");
  if (sources_.managedRoutes) r.ManagedRoutes = sources_.managedRoutes("managed routes diagnostics");

  std::vector<std::string> problems;
  const VeskConfig& c = r.Config;
  // The gateway is asked about only when a feature that depends on it is switched on.
  if ((c.DNSProxyEnabled || c.AppAutoRouteEnabled) && sources_.gatewayAvailable &&
      !sources_.gatewayAvailable(c.Gateway, kDiagnosticsGatewayProbeAge)) {
    problems.push_back(vpnGatewayUnavailableMessage(c));
  }
  // Both halves are required: a running proxy is still a problem when Windows does not send its
  // queries to it.
  if (c.DNSProxyEnabled && (!r.DNSProxy.Running || !r.DNS.SystemDNSLocalhost)) {
    std::string text =
        "DNS Proxy включён, но прокси не работает или Windows DNS не направлен на локальный адрес 127.0.0.1/::1";
    if (!r.DNSProxy.LastError.empty()) text += ": " + r.DNSProxy.LastError;
    problems.push_back(std::move(text));
  }
  // Checked before the disabled case, since a kept proxy usually meets that condition too; this
  // way one stop gives one message.
  if (r.DNSProxy.State == "kept_serving") {
    // Stopped by the user, yet answering: the stop waits for the restore, the proxy is not off.
    problems.push_back(
        "остановка DNS-прокси ждёт восстановления исходных DNS Windows; до тех пор он отвечает без "
        "маршрутизации");
  } else if (!c.DNSProxyEnabled && (dnsItemsHaveLocalhost(items) || r.DNS.RestorePending)) {
    problems.push_back("DNS-прокси выключен, но восстановление исходных DNS ещё не завершено");
  }
  if (c.AppAutoRouteEnabled && !autoRouteRunning) problems.push_back("App Auto-route включён, но worker не запущен");
  const std::vector<std::string> recoveryProblems = recoveryErrors(r.Recovery);
  if (!recoveryProblems.empty() || recoveryNumber(r.Recovery, "expired_failed") > 0) {
    problems = appendUniqueMessages(std::move(problems), recoveryProblems);
  }
  if (!r.ManagedRoutes.Errors.empty() || r.ManagedRoutes.Failed > 0) {
    problems = appendUniqueMessages(std::move(problems), r.ManagedRoutes.Errors);
  }

  // Recovery must report success as well, so a report can need attention while its list of errors
  // is empty.
  r.OK = problems.empty() && recoveryOK(r.Recovery);
  // An unsteady upstream changes only the summary and leaves OK true, and it counts only while the
  // proxy runs.
  const bool unsteady =
      std::any_of(r.DNSProxy.UpstreamHealth.begin(), r.DNSProxy.UpstreamHealth.end(),
                  [](const DNSUpstreamHealth& h) { return h.State == "degraded" || h.State == "unavailable"; });
  if (!r.OK) {
    r.Summary = "Требует внимания";
  } else if (r.DNSProxy.Running && unsteady) {
    r.Summary = "Компоненты работают; внешний DNS отвечает нестабильно";
  } else {
    r.Summary = "Система в норме";
  }

  stage("Формирование результата");
  // Taken again at the end, so CreatedAt is the time when the collection finished and not when it
  // began.
  ServiceDiagnosticsReport base = blankReport();
  r.Build = base.Build;
  r.PID = base.PID;
  r.CreatedAt = base.CreatedAt;
  // Moved out last, because the verdict above still reads the list.
  r.Errors = std::move(problems);
  return r;
}

}  // namespace vk
