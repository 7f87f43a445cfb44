/*
 * Turns a status snapshot, the domain-rules state and the configuration into the texts of the
 * system-status page. buildSystemStatusView() normalises the configuration and passes one view
 * through the fact functions; each writes its own text and reports trouble through raiseIssue(),
 * which collects issues and raises the level. The order of those calls is therefore the order of
 * the issues on the page. The headline comes last, since it counts the issues and words the final
 * level.
 */
#include "guiviews/diagnostics/system_status_view.h"

#include <algorithm>

#include "base/format.h"
#include "base/text.h"
#include "base/time_format.h"
#include "core/build_info.h"
#include "dnsproxy/dns_health.h"
#include "grammar/domain_rules.h"
#include "guiviews/status/service_state_words.h"
#include "guiviews/status/status_words.h"
#include "systemdns/dns_managed.h"

namespace vk {
namespace system_status_view {

// A Windows multi-line edit control by default breaks a line at CR LF, not at a bare LF.
constexpr const char* kLineEnd = "\r\n";

const char* yesOrNo(bool on) { return on ? "да" : "нет"; }

// The trimmed text, or `blank` when nothing is left.
std::string trimmedOr(std::string_view text, std::string_view blank) {
  const std::string_view t = trimSpace(text);
  return std::string(t.empty() ? blank : t);
}

std::string orNotSet(std::string_view text) { return trimmedOr(text, "не задан"); }

// The text trimmed; an empty one is dropped; the level only rises.
void raiseIssue(systemStatusView& v, int severity, std::string_view text) {
  const std::string_view t = trimSpace(text);
  // A blank text leaves the level alone as well, so callers may pass optional messages unchecked.
  if (t.empty()) return;
  // Level 0 is fine, 1 a warning, 2 needs attention. A 1 after a 2 leaves 2.
  v.level = std::max(v.level, severity);
  v.issues.emplace_back(t);
}

// Only these states as the service writes them count as trouble.
bool upstreamUnstable(const std::vector<DNSUpstreamHealth>& rows) {
  // The comparison is exact, case included. Other states, an empty one among them, and an empty
  // list count as stable.
  return std::any_of(rows.begin(), rows.end(),
                     [](const DNSUpstreamHealth& h) { return h.State == "degraded" || h.State == "unavailable"; });
}

void serviceFact(systemStatusView& v, const WindowsServiceInfo& info) {
  if (!info.Installed) {
    v.service = "Служба Windows: " + serviceNotInstalledWords(info);
    // Returns after this one issue, so a missing service is not also reported as not running.
    raiseIssue(v, 2, "Установите службу Windows на вкладке «Служба».");
    return;
  }
  v.service = sformat("Служба Windows: %s · запуск: %s · PID: %d", localizedServiceState(info.State),
                      localizedServiceStartMode(info.StartMode), info.ProcessId);
  // Whatever is not "Running" in some letter case is trouble, including an empty state.
  if (!equalFold(info.State, "Running")) raiseIssue(v, 2, "Служба Windows не работает.");
}

void versionsFact(systemStatusView& v, const GUIStatusSnapshot& s) {
  const ServiceFileStatus& file = s.ServiceFile;
  // The running service's build: the service-file comparison's, else the API's own answer.
  std::string running(trimSpace(file.ServiceAPIBuild));
  if (running.empty() && s.APIOK) running = trimSpace(s.APIStatus.Build);
  if (running.empty()) running = "недоступна";
  v.versions =
      sformat("Версии: интерфейс %s · файл службы %s · работающая служба %s", trimmedOr(file.CurrentBuild, buildLabel),
              localizeBuildMarker(trimmedOr(file.ServiceFileBuild, "не определена")), localizeBuildMarker(running));
  if (file.UpdateNeeded) raiseIssue(v, 1, "Файл службы отличается от интерфейса — выполните обновление файла службы.");
}

bool systemDNSStillLocal(const GUIStatusSnapshot& s) {
  if (s.ProxyStatus.SystemDNSLocalhost) return true;
  // A pending restore counts as local even when no interface lists a local address. The DNS part
  // is consulted only if it arrived.
  return s.DNSOK && (s.DNSStatus.RestorePending || dnsItemsHaveLocalhost(s.DNSStatus.Interfaces));
}

// With the configuration already normalised.
bool runtimeMatches(const VeskConfig& c, const ServiceDNSProxyStatus& proxy) {
  // Text fields are compared without regard to case or outer spaces. The sign is tested before the
  // cast because -1 would turn into a huge unsigned number; with three suffixes configured, only a
  // count of 3 matches.
  return c.DNSProxyEnabled == proxy.Enabled && equalFold(trimSpace(c.Gateway), trimSpace(proxy.Gateway)) &&
         equalFold(trimSpace(c.MatchDNS), trimSpace(proxy.MatchDNS)) && proxy.DomainRules >= 0 &&
         static_cast<std::uint64_t>(proxy.DomainRules) == c.DomainSuffixes.size();
}

// Called only when the proxy's status arrived, with the configuration already normalised. The
// checks are independent, so one stopped proxy can add several issues, for example one for not
// running and one for system DNS that is not local.
void proxyFacts(systemStatusView& v, const GUIStatusSnapshot& s, const VeskConfig& config) {
  const ServiceDNSProxyStatus& p = s.ProxyStatus;
  if (p.BackupRecovery.Required) {
    // Message and reason are separate issues; a blank one drops out in raiseIssue().
    raiseIssue(v, 1, p.BackupRecovery.Message);
    raiseIssue(v, 1, p.BackupRecovery.BlockReason);
  }

  v.applied = sformat("Применено службой: ревизия %d · %s · причина: %s", p.ConfigRevision,
                      formatSystemStatusTime(p.ConfigAppliedAt), localizeConfigApplyReason(p.ConfigApplyReason)) +
              kLineEnd +
              sformat("Параметры: VPN-шлюз %s · DNS совпадений %s · остальной DNS %s", orNotSet(p.Gateway),
                      orNotSet(p.MatchDNS), orNotSet(p.OtherDNS));

  const std::string stage = orNotSet(p.StartStage);
  // During a start the stage stands in for the counters, and the checks for a stopped proxy and
  // for system DNS that is not local are held back, as neither need be true yet.
  if (p.Starting) {
    v.dns = "DNS-Прокси: запускается · этап: " + stage;
  } else {
    v.dns = sformat("DNS-Прокси: включён %s · работает %s · адрес %s · системный DNS локальный: %s", yesOrNo(p.Enabled),
                    yesOrNo(p.Running), orNotSet(p.Listen), yesOrNo(p.SystemDNSLocalhost)) +
            kLineEnd +
            sformat("Счётчики: запросов %d · совпадений %d · DNS-маршрутов %d", p.QueryCount, p.MatchCount,
                    p.ManagedRoutes) +
            kLineEnd +
            sformat("Кэш домен→IP: записей %d · последняя сверка %s", p.CachedDomains,
                    formatSystemStatusTime(p.CacheLastCheckedAt));
  }

  if (p.Running) {
    v.dns += kLineEnd + dnsUpstreamHealthText(p.UpstreamHealth);
    if (upstreamUnstable(p.UpstreamHealth)) {
      raiseIssue(v, 1,
                 "Прокси запущен, но внешний DNS отвечает нестабильно. Подробности — в отчёте и живом журнале DNS.");
    }
  }
  if (p.SoftEtherProtection.Required) {
    // The parentheses make the right side a std::string first; without them two character pointers
    // would be added, which does not compile.
    v.dns += kLineEnd + ("Защита SoftEther: " + orNotSet(p.SoftEtherProtection.Message));
    if (!p.SoftEtherProtection.Active) {
      raiseIssue(v, 2, "Не удалось включить защиту процесса SoftEther для аварийно-опасного драйвера Neo6.");
    }
  }
  if (config.DNSProxyEnabled && !p.Running && !p.Starting) {
    raiseIssue(v, 2, "DNS-Прокси включён в настройках, но фактически не работает.");
  }
  if (p.Starting) raiseIssue(v, 1, "DNS-Прокси ещё запускается: " + stage + ".");
  if (p.PortConflict) {
    raiseIssue(v, 2,
               "DNS-прокси не может занят UDP-порт 53 ни на IPv4, ни на IPv6 (" + orNotSet(p.PortConflictText) +
                   "). Подробности есть в диагностическом отчёте.");
  }
  if (p.IPv6Required && !p.IPv6Ready) {
    // With permission already given the user has nothing to grant, so the issue gives the last
    // error as the cause of the delay; otherwise it announces the request.
    if (p.IPv6AutoEnableAllowed) {
      raiseIssue(
          v, 1,
          "Разрешение на автоматическое включение TCP/IPv6 сохранено. Причина задержки: " + orNotSet(p.LastError));
    } else {
      raiseIssue(v, 1,
                 "Для совместимой работы DNS-прокси требуется TCP/IPv6 на используемых DNS-интерфейсах. При запуске "
                 "программа один раз запросит разрешение для этого компьютера.");
    }
  }
  if (config.DNSProxyEnabled && !p.SystemDNSLocalhost && !p.Starting) {
    raiseIssue(v, 2, "DNS-Прокси включён, но системный DNS не направлен на локальный адрес 127.0.0.1/::1.");
  }
  // The reverse of the check above. It looks further than the proxy's own flag, because a
  // switched-off proxy can leave local addresses or an unfinished restore behind.
  if (!config.DNSProxyEnabled && systemDNSStillLocal(s)) {
    raiseIssue(v, 2, "DNS-Прокси выключен, но системный DNS всё ещё направлен на локальный адрес 127.0.0.1/::1.");
  }
  // Compares directly rather than through dnsProxyRuntimeMatchesConfig(), which would normalise
  // the configuration a second time.
  if (!runtimeMatches(config, p)) {
    raiseIssue(v, 1, "Сохранённые настройки DNS-Прокси отличаются от фактически применённых.");
  }
}

void rulesFact(systemStatusView& v, const GUIStatusSnapshot& s, const DomainRulesState& rules) {
  const std::size_t effective = effectiveDomainRuleCount(rules.CommonRules, rules.PersonalRules);
  std::string applied = "недоступно";
  if (s.ProxyOK) {
    const ServiceDNSProxyStatus& p = s.ProxyStatus;
    // The layers are shown when at least one count is above zero: "3 (общих 2, личных 1)",
    // otherwise plain "3".
    applied = p.CommonRules > 0 || p.PersonalRules > 0
                  ? sformat("%d (общих %d, личных %d)", p.DomainRules, p.CommonRules, p.PersonalRules)
                  : sformat("%d", p.DomainRules);
    // The sign test again guards the cast. Without a proxy status there is no comparison and no
    // issue.
    if (p.DomainRules < 0 || static_cast<std::uint64_t>(p.DomainRules) != effective) {
      raiseIssue(v, 1, "Количество правил в службе отличается от итогового локального списка.");
    }
  }
  v.rules =
      sformat("Доменные правила: общих %d · личных %d · итоговых %d · применено службой %s · версия общего списка %s",
              rules.CommonRules.size(), rules.PersonalRules.size(), effective, applied,
              trimmedOr(rules.CommonVersion, "не определена"));
}

// An error outranks an earlier success, whose time is then shown as the last good one. A blank
// error counts as none, and a blank time as never synchronised.
void syncFact(systemStatusView& v, const DomainRulesState& rules) {
  const std::string_view error = trimSpace(rules.LastSyncError);
  if (!error.empty()) {
    v.sync = "Синхронизация списков: сервер недоступен · используется локальная копия · последняя успешная: " +
             formatSystemStatusTime(rules.LastSyncAt);
    raiseIssue(v, 1, "Онлайн-синхронизация доменных правил завершилась ошибкой: " + std::string(error));
  } else if (!trimSpace(rules.LastSyncAt).empty()) {
    v.sync = "Синхронизация списков: успешно · " + formatSystemStatusTime(rules.LastSyncAt);
  } else {
    v.sync = "Синхронизация списков: ещё не выполнялась · используется встроенная или локальная копия";
    raiseIssue(v, 1, "Доменные правила ещё не синхронизировались с сервером.");
  }
  // Stands outside the three cases, so it can add a second issue to a failed synchronisation.
  if (rules.CommonAdminBlocked) raiseIssue(v, 1, "Редактирование общего списка заблокировано для этой установки.");
}

void routingFact(systemStatusView& v, const GUIStatusSnapshot& s, const VeskConfig& config) {
  const std::string gateway = orNotSet(s.Gateway);
  if (s.AppOK) {
    const ServiceAppConnectionsResponse& a = s.AppStatus;
    v.routing = sformat("Маршрутизация: VPN-шлюз %s · доступен %s", gateway, yesOrNo(s.GatewayOK)) + kLineEnd +
                sformat(
                    "Приложения: мониторинг %s · автомаршрутизация %s/работает %s · приложений %d · соединений %d · "
                    "маршрутов %d",
                    yesOrNo(a.Enabled), yesOrNo(a.AutoRouteEnabled), yesOrNo(a.AutoRouteRunning), a.TrackedApps,
                    a.Count, a.ManagedRoutes);
    if (a.AutoRouteEnabled && !a.AutoRouteRunning) {
      raiseIssue(v, 2, "Автоматическая маршрутизация включена, но фоновый механизм не работает.");
    }
  } else {
    v.routing = sformat("Маршрутизация: VPN-шлюз %s · доступен %s · состояние приложений и маршрутов недоступно",
                        gateway, yesOrNo(s.GatewayOK));
    // Missing app status is an issue only when the configuration turns on monitoring or
    // auto-routing; otherwise the text alone mentions it.
    if (config.AppMonitorEnabled || config.AppAutoRouteEnabled) {
      raiseIssue(v, 1, "Не удалось получить состояние мониторинга приложений.");
    }
  }
  // An unreachable gateway matters only to the features that use it, so with both switched off it
  // shows as "доступен нет" and raises nothing.
  if ((config.DNSProxyEnabled || config.AppAutoRouteEnabled) && !s.GatewayOK) {
    raiseIssue(v, 1, "VPN-шлюз " + gateway + " не отвечает.");
  }
}

// The wording follows the highest severity but the number counts all issues: severities 1, 1 and 2
// give "Требуется внимание · замечаний: 3".
std::string headlineFor(const systemStatusView& v) {
  switch (v.level) {
    case 1:
      return sformat("Работает с предупреждениями · замечаний: %d", v.issues.size());
    case 2:
      return sformat("Требуется внимание · замечаний: %d", v.issues.size());
    default:
      return "Все проверенные компоненты работают штатно";
  }
}

}  // namespace system_status_view

// For callers holding a configuration as stored: it is normalised first, which runtimeMatches()
// expects.
bool dnsProxyRuntimeMatchesConfig(const VeskConfig& configuration, const ServiceDNSProxyStatus& proxy) {
  return system_status_view::runtimeMatches(normalizeConfigValues(configuration), proxy);
}

std::string formatSystemIssues(const std::vector<std::string>& issues) {
  if (issues.empty()) return "Замечаний не обнаружено.";
  std::vector<std::string> lines;
  lines.reserve(issues.size());
  for (const std::string& issue : issues) lines.push_back("• " + issue);
  // The line end goes between issues, with none after the last.
  return join(lines, system_status_view::kLineEnd);
}

// Uses the same levels as headlineFor(), with everything but 1 and 2 taken as fine; a new level
// has to be added to both.
RGB systemStatusLevelColor(int level) {
  switch (level) {
    case 1:
      return {145, 85, 0};
    case 2:
      return {160, 25, 25};
    default:
      return {20, 100, 25};
  }
}

systemStatusView buildSystemStatusView(const GUIStatusSnapshot& s, const DomainRulesState& rules,
                                       const VeskConfig& configuration) {
  namespace view = system_status_view;
  const VeskConfig config = normalizeConfigValues(configuration);
  systemStatusView v;
  // The collection time goes through RFC 3339 text because the time formatter takes the stored
  // text form.
  v.updated = "Последнее обновление: " + formatSystemStatusTime(formatRFC3339UTC(s.CollectedAt));
  view::serviceFact(v, s.ServiceInfo);
  view::versionsFact(v, s);
  // Raised only for a running service. In the other cases serviceFact() has already named the
  // cause, and a silent API would merely repeat it.
  if (s.ServiceInfo.Installed && equalFold(s.ServiceInfo.State, "Running") && !s.APIOK) {
    view::raiseIssue(v, 2, "Локальный API недоступен при работающей службе.");
  }
  if (s.ProxyOK) {
    view::proxyFacts(v, s, config);
  } else {
    v.applied = "Применённая конфигурация: недоступна — локальный API службы не ответил";
    v.dns = "DNS-Прокси: фактическое состояние недоступно";
    // Without a status, trouble is assumed only if the proxy is meant to be on.
    if (config.DNSProxyEnabled)
      view::raiseIssue(v, 2, "Не удалось получить фактическое состояние включённого DNS-Прокси.");
  }
  view::rulesFact(v, s, rules);
  view::syncFact(v, rules);
  view::routingFact(v, s, config);
  v.headline = view::headlineFor(v);
  return v;
}

}  // namespace vk
