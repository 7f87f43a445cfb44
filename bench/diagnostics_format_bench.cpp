// The diagnostics report of a busy service in words, as the system-status page, the simple
// panels and the saved report format it: every interface of a machine with many adapters, the
// most upstream rows the proxy keeps, thousands of managed routes, a long recovery record, and
// a rule list whose effective length is counted. Beside it the saved
// file's content (the text and the indented JSON of everything), which the save adds.
// Target: under 10 ms per formatting.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "dnsproxy/dns_health.h"
#include "guiviews/diagnostics/diagnostics_report_file.h"
#include "guiviews/diagnostics/diagnostics_report_text.h"
#include "support/diagnostics_reports.h"

namespace {

struct BusyReport {
  vk::ServiceDiagnosticsReport report = vk::testing::fullDiagnosticsReport();
  vk::WindowsServiceInfo info;
  vk::ServiceFileStatus file;
  vk::DomainRulesState rules;

  explicit BusyReport(std::int64_t commonRules) {
    info.Installed = true;
    info.State = "Running";
    info.StartMode = "Auto";
    info.ProcessId = 4242;
    file.ServiceExe = "C:\\ProgramData\\Vardelkin\\VardelkinService.exe";
    file.ServiceFileBuild = "15.13.35-network-link-changes";
    file.ServiceAPIBuild = "15.13.35-network-link-changes";

    report.DNS.Interfaces.clear();
    for (int i = 1; i <= 24; ++i) {
      report.DNS.Interfaces.push_back(vk::backupRecord(i, 2, "static", {"127.0.0.1"}, {"127.0.0.1"}));
      report.DNS.Interfaces.push_back(vk::backupRecord(i, 23, "automatic", {"::1"}));
    }
    report.DNSProxy.UpstreamHealth.clear();
    for (std::size_t i = 0; i < vk::kDNSHealthMaxServers; ++i) {
      report.DNSProxy.UpstreamHealth.push_back({.Server = "127.0.20." + std::to_string(i + 1),
                                                .State = i % 3 == 0 ? "degraded" : "ok",
                                                .Requests = 100000 + i,
                                                .Failures = i,
                                                .Recoveries = i / 2,
                                                .ConsecutiveFailures = 0,
                                                .CheckedAt = "2026-02-03T06:05:00Z",
                                                .Transport = "udp",
                                                .LastError = i % 3 == 0 ? "тайм-аут ответа" : ""});
    }
    report.ManagedRoutes.Routes.clear();
    for (int i = 0; i < 5000; ++i) {
      vk::ManagedAppRoute r = vk::testing::diagnosticsTestRoute(i % 250 + 1, i % 2 ? "telegram.exe" : "discord.exe");
      r.IP = "127." + std::to_string(40 + i / 250) + ".0." + std::to_string(i % 250 + 1);
      r.Route = r.IP + "/32";
      report.ManagedRoutes.Routes.push_back(std::move(r));
    }
    report.ManagedRoutes.Count = static_cast<std::int64_t>(report.ManagedRoutes.Routes.size());
    vk::JSON actions = vk::JSON::array();
    vk::JSON errors = vk::JSON::array();
    for (int i = 0; i < 50; ++i) {
      actions.push_back(i % 2 ? "start_dns_proxy" : "cleanup_expired_routes:" + std::to_string(i));
      errors.push_back(i % 2 ? "failed to start App Auto-route worker" : "маршрут не добавлен");
    }
    report.Recovery["actions"] = actions;
    report.Recovery["errors"] = errors;
    report.Errors = std::vector<std::string>(40, "failed to restore DNS from backup/fallback");

    for (std::int64_t i = 0; i < commonRules; ++i) rules.CommonRules.push_back("site" + std::to_string(i) + ".example");
    for (int i = 0; i < 500; ++i) rules.PersonalRules.push_back("mine" + std::to_string(i) + ".example");
    rules.CommonVersion = "v42";
  }
};

void BM_FormatDiagnosticsReport(benchmark::State& state) {
  const BusyReport busy(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = vk::formatDiagnosticsReport(busy.report, busy.info, busy.file, busy.rules);
    bytes = text.size();
    benchmark::DoNotOptimize(text.data());
  }
  state.counters["text_bytes"] = static_cast<double>(bytes);
}
// The argument: the common list's length. The effective list of both layers is worked out for
// its count, which is most of the time with a large list.
BENCHMARK(BM_FormatDiagnosticsReport)->Arg(500)->Arg(20000)->Unit(benchmark::kMillisecond);

void BM_SavedReportContent(benchmark::State& state) {
  const BusyReport busy(state.range(0));
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string text = vk::formatDiagnosticsReport(busy.report, busy.info, busy.file, busy.rules);
    const std::string content = vk::diagnosticsReportFileContent(
        text, vk::diagnosticsReportFileJSON(busy.report, busy.info, busy.file, busy.rules));
    bytes = content.size();
    benchmark::DoNotOptimize(content.data());
  }
  state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SavedReportContent)->Arg(20000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
