/*
 * Turns the service's report and the GUI's own knowledge into Russian text, reading only its
 * arguments. The formatter decodes the recovery part of the report, then adds the sections one
 * after another to a single line buffer, leaving out lines that have nothing to tell. The recovery
 * wording is shared: the fixed error texts are looked up in one table, both for the report and for
 * the list of errors that need the user. That list also relies on two text tests that recognise
 * errors a repair would not help.
 */
#include "guiviews/diagnostics/diagnostics_report_text.h"

#include <utility>
#include <vector>

#include "base/format.h"
#include "base/text.h"
#include "dnsproxy/dns_health.h"
#include "grammar/domain_rules.h"
#include "guiviews/apps_options/app_page_reports.h"
#include "guiviews/framework/report_lines.h"
#include "guiviews/framework/view_texts.h"
#include "guiviews/status/gui_status_clients.h"
#include "guiviews/status/service_state_words.h"
#include "guiviews/status/status_words.h"
#include "systemdns/dns_managed.h"
#include "systemdns/service_recovery_status.h"

namespace vk {
namespace {

// Puts each code through the given wording function and the separator between neighbours only, so
// one code has no separator and an empty list gives an empty text.
std::string joinLocalized(const std::vector<std::string>& codes, std::string_view separator,
                          std::string (*localize)(std::string_view)) {
  std::string out;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (i > 0) out += separator;
    out += localize(codes[i]);
  }
  return out;
}

}  // namespace

std::string localizeRecoveryError(std::string_view text) {
  // Compared as whole texts in exact letter case: one of these with a detail added at its end is
  // not translated. The last key is itself partly Russian.
  static constexpr std::pair<std::string_view, std::string_view> kErrors[] = {
      {"failed to stop App Auto-route worker", "не удалось остановить автоматическую маршрутизацию"},
      {"failed to start App Auto-route worker", "не удалось запустить автоматическую маршрутизацию"},
      {"failed to restore DNS from backup/fallback", "не удалось восстановить DNS из резервной копии"},
      {"App Auto-route включён, но worker не запущен",
       "автоматическая маршрутизация включена, но фоновый механизм не запущен"},
  };
  const std::string_view trimmed = trimSpace(text);
  for (const auto& [from, to] : kErrors) {
    if (trimmed == from) return std::string(to);
  }
  return std::string(text);
}

bool isGatewayUnavailableText(std::string_view text) {
  const std::string lowered = toLower(trimSpace(text));
  return lowered.find("vpn-шлюз") != std::string::npos && lowered.find("недоступ") != std::string::npos;
}

bool isRefusedSettingText(std::string_view text) {
  auto has = [text](std::string_view part) { return text.find(part) != std::string_view::npos; };
  // Both halves of a pair are needed, as the setting's value stands between them: "Шлюз VPN «abc»
  // не принят" matches, "Шлюз VPN «abc» не отвечает" does not. Unlike the gateway test above,
  // letter case counts.
  return (has("DNS совпадений «") && has("» не подходит")) || (has("Шлюз VPN «") && has("» не принят"));
}

// Filters on the service's own wording and translates afterwards, so the tests see the text as it
// was sent. From a blank, "VPN-шлюз недоступен" and "failed to stop App Auto-route worker" only
// the last remains, in Russian.
std::vector<std::string> recoveryErrorsRequiringUser(const ServiceRecoveryStatus& recovery) {
  std::vector<std::string> out;
  for (const std::string& error : recovery.Errors) {
    const std::string_view text = trimSpace(error);
    // A setting the start refuses is mended in the settings: the check's repair would only
    // start it again.
    if (text.empty() || isGatewayUnavailableText(text) || isRefusedSettingText(text)) continue;
    // Passes the trimmed text, since the translation returns an unknown text as it got it, blanks
    // included.
    out.push_back(localizeRecoveryError(text));
  }
  return out;
}

std::string localizedRecoveryActions(const std::vector<std::string>& actions) {
  return joinLocalized(actions, ", ", localizeRecoveryAction);
}

// The separator is a bar because an error text may hold a comma itself, as the last one in the
// table does.
std::string localizedRecoveryErrors(const std::vector<std::string>& errors) {
  return joinLocalized(errors, " | ", localizeRecoveryError);
}

std::string formatDiagnosticsReport(const ServiceDiagnosticsReport& report, const WindowsServiceInfo& info,
                                    const ServiceFileStatus& file, const DomainRulesState& rules) {
  // These three are references into the report, valid for this call only; the recovery record
  // below is a decoded copy.
  const VeskConfig& config = report.Config;
  const ServiceDNSProxyStatus& proxy = report.DNSProxy;
  const ServiceDNSResponse& dns = report.DNS;
  // A recovery part that does not read as the record shows as the zero record.
  const ServiceRecoveryStatus recovery = decodeServiceRecoveryStatus(report.Recovery).value_or(ServiceRecoveryStatus{});
  ReportLines out(16384);

  out.add("Диагностика Vardelkin");
  out.addf("Итог: %s", report.Summary);
  out.addf("Исправно: %s", yesNo(report.OK));
  out.addf("Сборка: %s", report.Build);
  out.addf("Создано: %s", formatSystemStatusTime(report.CreatedAt));
  // The process id the service reported itself; the one in the Windows service section comes from
  // this computer's service info, so the two can be compared.
  out.addf("PID службы: %d", report.PID);
  out.add("");

  // The generation and the stage matter only while a job runs, so a finished report has no such
  // block.
  if (report.Collecting) {
    out.addf("Сбор отчёта: выполняется · задание %d · этап %s", report.Generation, orNotSet(report.Stage));
    out.add("");
  }

  out.add("Служба Windows:");
  out.addf("  установлена=%s состояние=%s запуск=%s pid=%d", yesNo(info.Installed), localizedServiceState(info.State),
           localizedServiceStartMode(info.StartMode), info.ProcessId);
  out.addf("  EXE-файл службы=%s", file.ServiceExe);
  out.addf("  версия файла=%s требуется обновление=%s сборка API=%s", localizeBuildMarker(file.ServiceFileBuild),
           yesNo(file.UpdateNeeded), localizeBuildMarker(file.ServiceAPIBuild));
  out.add("");

  out.add("DNS:");
  // Three sources side by side: the saved setting, the proxy's running state and the system's DNS
  // addresses. They can disagree, for example enabled in the settings but not running, and the
  // line shows that.
  out.addf("  в настройках включён=%s фактически работает=%s адрес=%s системный DNS локальный=%s",
           yesNo(config.DNSProxyEnabled), yesNo(proxy.Running), orNotSet(proxy.Listen), yesNo(dns.SystemDNSLocalhost));
  out.addf("  ревизия=%d применено=%s правил=%d запросов=%d совпадений=%d", proxy.ConfigRevision,
           formatSystemStatusTime(proxy.ConfigAppliedAt), proxy.DomainRules, proxy.QueryCount, proxy.MatchCount);
  out.addf("  кэш домен→IP: записей=%d последняя сверка=%s", proxy.CachedDomains,
           formatSystemStatusTime(proxy.CacheLastCheckedAt));
  out.addf("  причина применения=%s", localizeConfigApplyReason(proxy.ConfigApplyReason));
  out.addf("  %s", dns.Summary);
  out.addf("  DNS совпадений=%s DNS остальных=%s (исходный DNS: %s) шлюз=%s", config.MatchDNS,
           join(proxy.SystemUpstreams, ", "), proxy.SystemDNSSource, config.Gateway);
  if (!proxy.ParallelLANs.empty()) out.addf("  Ethernet и Wi-Fi: %s", proxy.ParallelLANs);
  out.add("");
  out.addf("  Автоматическое включение IPv6 на этом компьютере разрешено: %s", yesNo(proxy.IPv6AutoEnableAllowed));
  const DNSBackupRecoveryStatus& backup = proxy.BackupRecovery;
  // The message and the adoption flag are printed only when a repair is required, and the block
  // reason only when there is one.
  if (backup.Required) {
    out.addf("  Резервная копия DNS: требуется исправление; принятие текущих настроек доступно=%s",
             yesNo(backup.CanAdopt));
    out.addf("  %s", backup.Message);
    if (!backup.BlockReason.empty()) out.addf("  Причина блокировки: %s", backup.BlockReason);
  }
  out.add(dnsUpstreamHealthDetails(proxy.UpstreamHealth));
  out.addf("Очередь DNS: выполняется=%d (фоновых=%d), ожидает=%d", proxy.ForwardQueue.Active,
           proxy.ForwardQueue.Background, proxy.ForwardQueue.Waiting);
  out.add("");
  // These lines still belong to the DNS section, without a heading of their own; interfaces with
  // nothing to show are skipped.
  for (const DNSBackupItem& item : dns.Interfaces) {
    if (hasDNSToShow(item)) out.addf("  %s", dnsInterfaceDescription(item));
  }

  out.add("Доменные правила:");
  // The first three counts come from the GUI's copy of the rules and the last from the service, so
  // a difference between the third and the fourth shows that the two sides hold different rules.
  out.addf("  общих=%d личных=%d итоговых=%d применено службой=%d", rules.CommonRules.size(),
           rules.PersonalRules.size(), effectiveDomainRuleCount(rules.CommonRules, rules.PersonalRules),
           proxy.DomainRules);
  // The service's split is left out only when both counts are 0: with 0 common and 3 personal
  // rules the line is printed with both numbers.
  if (proxy.CommonRules > 0 || proxy.PersonalRules > 0) {
    out.addf("  слои в службе: общих=%d личных=%d", proxy.CommonRules, proxy.PersonalRules);
  }
  out.addf("  версия общего списка=%s обновлён=%s", orNotSet(rules.CommonVersion),
           formatSystemStatusTime(rules.CommonUpdatedAt));
  // An error made of blanks counts as none. The same LastSyncAt is printed either way, but after
  // an error it is labelled as the last successful time.
  if (!trimSpace(rules.LastSyncError).empty()) {
    out.addf("  синхронизация=ошибка, используется локальная копия, последняя успешная=%s",
             formatSystemStatusTime(rules.LastSyncAt));
    out.addf("  ошибка синхронизации=%s", rules.LastSyncError);
  } else {
    out.addf("  последняя синхронизация=%s", formatSystemStatusTime(rules.LastSyncAt));
  }
  out.addf("  редактирование общего списка заблокировано=%s", yesNo(rules.CommonAdminBlocked));
  out.add("");

  const ServiceAppConnectionsResponse& apps = report.AppConnections;
  out.add("Мониторинг приложений и автоматическая маршрутизация:");
  out.addf("  мониторинг=%s приложений=%d процессов=%d соединений=%d", yesNo(apps.Enabled), apps.TrackedApps,
           apps.MatchedProcesses, apps.Count);
  // The switch and the storage time come from the settings, the running state from the monitor and
  // the number of routes from the route list's own count.
  out.addf("  автомаршрутизация=%s работает=%s маршрутов=%d срок хранения=%d мин", yesNo(config.AppAutoRouteEnabled),
           yesNo(apps.AutoRouteRunning), report.ManagedRoutes.Count, config.AppRouteTTLMinutes);
  out.add("");

  out.add("Восстановление:");
  out.addf("  исправно=%s причина=%s проверено=%s", yesNo(recovery.OK), localizeRecoveryReason(recovery.Reason),
           formatSystemStatusTime(recovery.CheckedAt));
  if (!recovery.Actions.empty()) {
    out.addf("  действия=%s", localizedRecoveryActions(recovery.Actions));
  }
  if (!recovery.Errors.empty()) {
    out.addf("  ошибки восстановления=%s", localizedRecoveryErrors(recovery.Errors));
  }
  out.add("");

  out.add("Управляемые маршруты:");
  // Thousands of routes on a busy machine: their lines are put together without the formatter.
  for (const ManagedAppRoute& route : report.ManagedRoutes.Routes) {
    out.add({"  ", route.Route, " через ", route.Gateway, " истекает=", formatAppRouteShownTime(route.ExpiresAt),
             " процесс=", route.ProcessName, " exe=", route.ExePath});
  }
  // Decided by the list itself and not by the separate Count shown above, so the section always
  // has at least one line under its heading.
  if (report.ManagedRoutes.Routes.empty()) out.add("  отсутствуют");
  out.add("");

  // A missing list and an empty one read the same. Nothing is filtered here: unlike the list of
  // errors for the user, the gateway's unavailability is printed too.
  if (report.Errors && !report.Errors->empty()) {
    out.add("Ошибки:");
    for (const std::string& e : *report.Errors) out.addf("  - %s", localizeRecoveryError(e));
  } else {
    out.add("Ошибки: отсутствуют");
  }
  return out.take();
}

// The report is read only when it was answered; otherwise the text is fixed and a zero report may
// be passed.
std::string selfDiagnosisLabelText(bool answered, const ServiceDiagnosticsReport& report) {
  return answered ? "Самодиагностика завершена: " + report.Summary
                  : std::string("Самодиагностика не завершена: API службы недоступен");
}

}  // namespace vk
