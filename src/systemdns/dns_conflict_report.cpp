/*
 * Turns the list of UDP port 53 owners into a report that says what each owner is and whether it
 * could be stopped or disabled. Collection reads the port bindings, runs one PowerShell script for
 * network usage, then one per conflicting process, and combines their JSON output with a built-in
 * table of known Windows services. Usage has to be gathered before the processes, because each
 * process's warnings are derived from it. A failed script becomes an entry in the report's errors
 * and collection goes on. The JSON writer first asks the running service for a finished report and
 * collects one locally only when that yields nothing.
 */
#include "systemdns/dns_conflict_report.h"

#include <algorithm>
#include <map>

#include "base/format.h"
#include "base/text.h"
#include "base/time_format.h"
#include "core/runners.h"
#include "core/service_api_client.h"
#include "platform/environment.h"
#include "systemdns/powershell_json.h"

namespace vk {
namespace {

// The search resumes after the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty: an empty one matches at every position and the
// loop would never end.
std::string replaceAll(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
  return text;
}

bool isUp(const DNSNetworkFeature& f) { return equalFold(f.State, "Up"); }

template <class T>
std::size_t sizeOf(const NullableList<T>& list) {
  // A null list counts as empty, so callers can test for content without checking first whether
  // the list was filled.
  return list ? list->size() : 0;
}

}  // namespace

// The name is trimmed and lowercased before the comparisons, so " WinNAT " finds the "winnat"
// entry. Keys added here must therefore be written in lower case, or they can never match.
KnownDNSConflictService knownDNSConflictService(std::string_view name) {
  const std::string key = toLower(trimSpace(name));
  if (key == "hns") {
    return {"Host Network Service управляет виртуальными сетями Hyper-V, WSL и Windows-контейнеров.",
            std::vector<std::string>{"Могут потерять сеть Hyper-V, WSL, Docker/контейнеры и Windows Sandbox."},
            "высокий"};
  }
  if (key == "icssvc") {
    return {"Служба мобильной точки доступа Windows.",
            std::vector<std::string>{"Мобильная точка доступа Windows станет недоступна."}, "средний"};
  }
  if (key == "winnat") {
    return {"Windows NAT выполняет трансляцию адресов для виртуальных сетей и контейнеров.",
            std::vector<std::string>{"Виртуальные машины и контейнеры могут потерять доступ в сеть."}, "высокий"};
  }
  if (key == "wlansvc") {
    return {"Системная служба беспроводной сети и точки доступа.",
            std::vector<std::string>{"Могут перестать работать Wi-Fi и мобильная точка доступа."}, "высокий"};
  }
  if (key == "dnscache") {
    return {"Клиент DNS Windows выполняет системное разрешение имён и кэширование.",
            std::vector<std::string>{"Разрешение доменных имён в Windows может перестать работать."}, "критический"};
  }
  if (key == "sharedaccess") {
    return {
        "Общий доступ к подключению к Интернету (ICS): предоставляет NAT, DHCP и DNS для расшаренных подключений; "
        "также может обслуживать виртуальные сети Windows.",
        std::vector<std::string>{
            "Перестанут работать подключения, которым раздаётся Интернет через этот компьютер.",
            "Может перестать работать мобильная точка доступа Windows.",
            "Могут измениться или временно пропасть NAT-сети Hyper-V, WSL, Windows Sandbox и контейнеров."},
        "высокий"};
  }
  // The empty function text is what tells callers that the service is unknown and that they should
  // fall back to its own description. The null consequences reach the JSON as null rather than as
  // an empty array.
  return {"", std::nullopt, "не определён"};
}

void enrichDNSConflictDependency(DNSConflictDependency& d) {
  KnownDNSConflictService known = knownDNSConflictService(d.Name);
  // Function, consequences and risk are overwritten whatever they held before; for an unknown
  // service the description stands in as the function text.
  d.Function = known.function.empty() ? d.Description : std::move(known.function);
  d.Consequences = std::move(known.consequences);
  d.Risk = std::move(known.risk);
}

DNSConflictProcess enrichDNSConflictProcess(const std::vector<DNSPortBinding>& bindings,
                                            const dnsConflictProcessRaw& raw, const DNSConflictSystemUsage& usage) {
  DNSConflictProcess p;
  // The enrichment below edits this copy, so the caller's raw record stays as the script reported
  // it.
  p.Raw = raw;
  p.Bindings = bindings;
  if (p.Raw.Services) {
    for (DNSConflictService& s : *p.Raw.Services) {
      KnownDNSConflictService known = knownDNSConflictService(s.Name);
      s.Function = known.function.empty() ? s.Description : std::move(known.function);
      s.Consequences = std::move(known.consequences);
      s.Risk = std::move(known.risk);
      // Dependencies are enriched one level deep, in both directions. A null list is skipped and
      // stays null.
      for (auto* list : {&s.RequiredServices, &s.DependentServices}) {
        if (*list) std::for_each((*list)->begin(), (*list)->end(), enrichDNSConflictDependency);
      }
    }
  }
  const std::size_t services = sizeOf(p.Raw.Services);
  // The order of these branches matters. A Microsoft process without a service has to be caught
  // first, or its path alone would make it stoppable further down. A Microsoft process that hosts
  // exactly one service passes this test and is handled through that service.
  if (p.Raw.Microsoft && services == 0) {
    p.ActionReason = "Системный процесс Microsoft не связан с отдельной службой; автоматическое завершение запрещено.";
  } else if (services > 1) {
    // Both flags keep their default of false here: with three services in one process, for
    // example, the binding's pid does not tell which of them opened the socket.
    p.ActionReason =
        "Один процесс содержит несколько служб; автоматически определить владельца сокета среди них небезопасно.";
  } else if (services == 1) {
    p.CanStop = p.CanDisable = true;
    p.ActionReason = "Будут использованы штатные команды диспетчера служб Windows.";
  } else if (!trimSpace(p.Raw.Path).empty()) {
    // Without a service, stopping requires a known executable path, and disabling also requires at
    // least one startup entry that supports it. A null or empty entry list leaves CanDisable
    // false.
    p.CanStop = true;
    if (p.Raw.StartupEntries) {
      p.CanDisable = std::any_of(p.Raw.StartupEntries->begin(), p.Raw.StartupEntries->end(),
                                 [](const DNSConflictStartupEntry& e) { return e.DisableSupported; });
    }
    p.ActionReason = "Процесс можно завершить; обнаруженные поддерживаемые записи автозапуска можно отключить.";
  } else {
    p.ActionReason = "Безопасное автоматическое действие не определено.";
  }
  // Warnings are gathered locally so that the field stays null when there is nothing to say. They
  // describe the whole machine, so each process in a report gets the same ones, and they do not
  // alter the two flags.
  std::vector<std::string> warnings;
  if (sizeOf(usage.SharingConnections) > 0) {
    warnings.push_back("В системе имеются активные подключения с включённым общим доступом к Интернету.");
  }
  if (sizeOf(usage.HNSNetworks) > 0 || sizeOf(usage.NATs) > 0) {
    warnings.push_back(
        "Обнаружены используемые виртуальные сети или NAT; их работа может зависеть от системных сетевых служб.");
  }
  if (!warnings.empty()) p.Warnings = std::move(warnings);
  return p;
}

Result<dnsConflictProcessRaw> inspectDNSConflictProcess(const DNSConflictReportIO& io, std::int64_t pid) {
  const std::string script = replaceAll(dnsConflictProcessScriptTemplate(), "__PID__", std::to_string(pid));
  const CommandRun run = runPowerShellJSONWithTimeout(io.runner, kDNSConflictScriptTimeout, script, io.clock);
  if (!run.ok()) {
    // The script's trimmed output is added to the error because it may hold the only explanation
    // of the failure. A run that succeeds but prints undecodable JSON fails too, in the steps
    // below.
    return fail(sformat("сведения о PID %d: %v: %s", pid, run.status.error(), std::string(trimSpace(run.output))));
  }
  auto value = decodePowerShellJSON(run.output);
  if (!value) return fail(value.error());
  return decodeDNSConflictProcessRaw(*value);
}

Result<DNSConflictSystemUsage> inspectDNSConflictSystemUsage(const DNSConflictReportIO& io) {
  const CommandRun run =
      runPowerShellJSONWithTimeout(io.runner, kDNSConflictScriptTimeout, dnsConflictUsageScript(), io.clock);
  if (!run.ok()) {
    return fail(
        sformat("сведения об использовании сети: %v: %s", run.status.error(), std::string(trimSpace(run.output))));
  }
  auto value = decodePowerShellJSON(run.output);
  if (!value) return fail(value.error());
  auto usage = decodeDNSConflictSystemUsage(*value);
  if (!usage) return fail(usage.error());
  // Lines the script supplied come first and the derived ones follow. The sharing line is added
  // for zero connections as well, so the summary is never null after a successful inspection.
  std::vector<std::string> summary = usage->Summary.value_or(std::vector<std::string>{});
  const std::size_t sharing = sizeOf(usage->SharingConnections);
  summary.push_back(sharing > 0 ? sformat("Общий доступ к Интернету включён на подключениях: %d.", sharing)
                                : "Подключения с явно включённым общим доступом не найдены.");
  if (sizeOf(usage->NATs) > 0)
    summary.push_back(sformat("Обнаружено конфигураций Windows NAT: %d.", usage->NATs->size()));
  if (sizeOf(usage->HNSNetworks) > 0) {
    summary.push_back(sformat("Обнаружено виртуальных сетей HNS: %d.", usage->HNSNetworks->size()));
  }
  // A null adapter list counts as zero. States are compared without regard to case, so "UP" and
  // "Disconnected" together give 1.
  const auto up = usage->RelevantAdapters
                      ? std::count_if(usage->RelevantAdapters->begin(), usage->RelevantAdapters->end(), isUp)
                      : 0;
  if (up > 0) summary.push_back(sformat("Активных виртуальных/служебных адаптеров: %d.", up));
  if (!trimSpace(usage->MobileHotspotState).empty()) {
    summary.push_back("Служба мобильной точки доступа: " + usage->MobileHotspotState + ".");
  }
  usage->Summary = std::move(summary);
  return usage;
}

DNSPortConflictReport collectDNSPortConflictReport(const DNSConflictReportIO& io, std::int64_t proxyPID) {
  DNSPortConflictReport report;
  const auto now = io.clock.now();
  report.CheckedAt = formatRFC3339WithOffset(now, platform::localUTCOffsetSeconds(now));
  report.ProxyPID = proxyPID;
  // Bindings shows what the port 53 reader returns, while the conflict flag and the process list
  // below rest on the narrower conflict query.
  if (auto all = readDNSPort53Bindings(proxyPID, io.udpTable); !all.empty()) report.Bindings = std::move(all);
  const std::vector<DNSPortBinding> conflicting = dnsPortConflictBindings(proxyPID, io.udpTable);
  report.HasConflict = !conflicting.empty();

  std::vector<std::string> errors;
  if (auto usage = inspectDNSConflictSystemUsage(io)) {
    // If this query fails, the usage record keeps its empty defaults, so the processes below get
    // no sharing or virtual network warnings.
    report.SystemUsage = std::move(*usage);
  } else {
    errors.push_back(usage.error().message());
  }

  // Grouping by pid gives one entry and one script run per process, in ascending pid order.
  // Bindings owned by 900, 412 and 900 become 412 with one binding, then 900 with two.
  std::map<std::int64_t, std::vector<DNSPortBinding>> byOwner;
  for (const DNSPortBinding& b : conflicting) byOwner[b.PID].push_back(b);
  std::vector<DNSConflictProcess> conflicts;
  // The scripts run one after another, each with its own 45 s limit, so three owners plus the
  // usage script can add up to 180 s.
  for (const auto& [pid, bindings] : byOwner) {
    auto raw = inspectDNSConflictProcess(io, pid);
    if (!raw) {
      errors.push_back(raw.error().message());
      // An owner that could not be inspected is still listed with its pid and bindings, so the
      // conflict stays visible. Both action flags remain false.
      DNSConflictProcess failed;
      failed.Raw.PID = pid;
      failed.Bindings = bindings;
      failed.ActionReason = "Не удалось получить полные сведения о процессе.";
      conflicts.push_back(std::move(failed));
      continue;
    }
    conflicts.push_back(enrichDNSConflictProcess(bindings, *raw, report.SystemUsage));
  }
  if (!conflicts.empty()) report.Conflicts = std::move(conflicts);

  if (report.HasConflict) {
    report.Recommendations = std::vector<std::string>{
        "Если IPv4-порт 53 занят, Vardelkin автоматически проверит возможность совместной работы через ::1:53.",
        "Системную службу SharedAccess не следует останавливать, если её использует виртуальная сеть Hyper-V/ICS."};
  } else {
    report.Recommendations = std::vector<std::string>{"Конфликтующих владельцев UDP-порта 53 не обнаружено."};
  }
  // OK says that the queries succeeded, not that the port is free: a fully inspected conflict
  // gives OK and HasConflict both true.
  report.OK = errors.empty();
  if (!errors.empty()) report.Errors = std::move(errors);
  return report;
}

std::optional<DNSPortConflictReport> queryDNSPortConflictReportFromService(platform::HTTPClient& http,
                                                                           const std::string& baseURL,
                                                                           std::chrono::milliseconds timeout) {
  // A transport failure, another status, bad JSON and an undecodable record all give the same
  // empty result, which the caller takes as the cue to collect locally.
  auto reply = serviceAPIGet(http, "/dns-proxy/conflicts", timeout, baseURL);
  if (!reply || reply->status != 200) return std::nullopt;
  auto value = parseFirstJSONValue(reply->body, kServiceAPIMaxReplyBytes);
  if (!value) return std::nullopt;
  auto report = decodeDNSPortConflictReport(*value);
  if (!report) return std::nullopt;
  return std::move(*report);
}

void writeDNSPortConflictsJSON(std::FILE* out, platform::HTTPClient& http, const DNSConflictReportIO& io,
                               const std::string& baseURL) {
  std::optional<DNSPortConflictReport> report = queryDNSPortConflictReportFromService(http, baseURL);
  if (!report) {
    // The status is requested only on this fallback path. Its pid lets the bindings be judged
    // relative to the running proxy.
    const auto [answered, status] = queryServiceAPIStatus(http, baseURL);
    report = collectDNSPortConflictReport(io, answered ? status.PID : 0);
  }
  // The line is built whole and written by length, then flushed so that a program reading the pipe
  // gets it at once.
  const std::string line = dumpCompactHTMLSafe(dnsPortConflictReportJSON(*report)) + "\n";
  std::fwrite(line.data(), 1, line.size(), out);
  std::fflush(out);
}

}  // namespace vk
