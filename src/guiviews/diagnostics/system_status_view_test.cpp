/*
 * Checks the wording, the issue list and the severity of the system-status page by building it
 * from made-up inputs and comparing whole strings. The table rows about the page each start from a
 * fresh PageInputs, whose snapshot, rules state and configuration agree with one another; a change
 * function then alters what the row is about and view() builds the page. Helpers such as apiDown
 * and proxyOff bundle edits that have to be made together, and they run before any finer edit of
 * the same fields. The comparison of settings with the running proxy and the joining of issues
 * into text are also called directly, without a page.
 */
#include "guiviews/diagnostics/system_status_view.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "core/build_info.h"
#include "guiviews/status/status_words.h"
#include "support/status_snapshots.h"

namespace vk {
namespace system_status_view_test {

using namespace std::chrono;

// Twelve rules that cover one another nowhere: ten common, two personal.
std::vector<std::string> commonRules() {
  std::vector<std::string> rules;
  // The names run from c0.example to c9.example. They are siblings, so neither dropping repeats
  // nor dropping covered subdomains shortens the list, and the 10 in the expected texts depends on
  // that.
  for (int i = 0; i < 10; ++i) rules.push_back("c" + std::to_string(i) + ".example");
  return rules;
}
// With the ten common rules these make the 12 that the healthy snapshot reports as applied.
// Changing the length of either list without that figure brings rule-count issues into the healthy
// page.
const std::vector<std::string> kPersonalRules = {"p0.example", "p1.example"};

// The inputs of a healthy page: the healthy machine, whose proxy runs with exactly the saved
// settings, synchronised rules and a configuration with the proxy and monitoring on.
struct PageInputs {
  // The helper supplies what the constructor below leaves alone, such as PID 4242, revision 7 and
  // the counters in the expected lines, so an edit to it can break the texts here.
  GUIStatusSnapshot s = testing::healthyStatusSnapshot();
  DomainRulesState rules;
  VeskConfig config;

  PageInputs() {
    // The 250 milliseconds must not show: the expected update time is that of 10:00:00Z exactly.
    s.CollectedAt = sys_days{year{2026} / January / 5} + hours{10} + milliseconds{250};
    // The gateway and the match DNS server are written twice, here and in the configuration below.
    // The pairs have to stay equal, or the healthy page gains the kMismatch warning.
    s.ProxyStatus.Gateway = "127.0.10.1";
    s.ProxyStatus.MatchDNS = "198.51.100.30";
    s.ProxyStatus.ConfigAppliedAt = "2026-01-05T09:00:00Z";
    // A code, not display text: the applied line is expected to turn it into "обновление
    // настроек".
    s.ProxyStatus.ConfigApplyReason = "config_update";
    s.ProxyStatus.CacheLastCheckedAt = "2026-01-05T09:30:00Z";
    rules.CommonRules = commonRules();
    rules.PersonalRules = kPersonalRules;
    // The blanks test trimming, as the rules line is expected to show the bare version.
    rules.CommonVersion = " 2026-07-30.1 ";
    rules.LastSyncAt = "2026-01-05T08:00:00Z";
    config.Gateway = "127.0.10.1";
    config.MatchDNS = "198.51.100.30";
    // These switches decide which unknowns matter. An unknown proxy state is an issue only with
    // the first one on, an unknown application state only with the second or automatic routing on.
    config.DNSProxyEnabled = true;
    config.AppMonitorEnabled = true;
    // The saved settings hold one merged list, while the rules state keeps the two layers apart.
    // The page compares the service's rule count with each of them separately, so both must come
    // to 12 here; rows below shorten one of the two and expect only the matching issue.
    config.DomainSuffixes = commonRules();
    config.DomainSuffixes.insert(config.DomainSuffixes.end(), kPersonalRules.begin(), kPersonalRules.end());
  }
  // Builds the page anew from the current fields, so a test may edit the inputs between two calls
  // and see the effect.
  systemStatusView view() const { return buildSystemStatusView(s, rules, config); }
};

// Expected times go through the formatter instead of being written out, because the result depends
// on the time zone of the machine. The formatter's own output is therefore not checked here.
std::string localTime(std::string_view rfc3339) { return formatSystemStatusTime(rfc3339); }

// Compares every field as a complete string, so separators, word order and line breaks are all
// fixed by this test, and a change of wording has to be made here too.
TEST(SystemStatusView, AHealthySystemShowsEveryFactAndNoIssue) {
  const systemStatusView v = PageInputs().view();
  EXPECT_EQ(v.level, 0);
  EXPECT_EQ(v.headline, "Все проверенные компоненты работают штатно");
  EXPECT_EQ(v.updated, "Последнее обновление: " + localTime("2026-01-05T10:00:00Z"));
  EXPECT_EQ(v.service, "Служба Windows: работает · запуск: автоматически · PID: 4242");
  EXPECT_EQ(v.versions,
            "Версии: интерфейс 15.13.35-network-link-changes · файл службы 15.13.35-network-link-changes · "
            "работающая служба 15.13.35-network-link-changes");
  // The last value shows how an unset server reads. ProxyFacts fills OtherDNS and gets its address
  // in the same place.
  EXPECT_EQ(v.applied, "Применено службой: ревизия 7 · " + localTime("2026-01-05T09:00:00Z") +
                           " · причина: обновление настроек\r\n"
                           "Параметры: VPN-шлюз 127.0.10.1 · DNS совпадений 198.51.100.30 · остальной DNS не задан");
  // Four lines, because the proxy runs and no SoftEther protection is required. ProxyFacts covers
  // the shapes with fewer and more lines.
  EXPECT_EQ(v.dns,
            "DNS-Прокси: включён да · работает да · адрес 127.0.0.1:53 · системный DNS локальный: да\r\n"
            "Счётчики: запросов 100 · совпадений 40 · DNS-маршрутов 5\r\n"
            "Кэш домен→IP: записей 9 · последняя сверка " +
                localTime("2026-01-05T09:30:00Z") + "\r\nВнешний DNS: 127.0.20.1 — отвечает");
  EXPECT_EQ(v.rules,
            "Доменные правила: общих 10 · личных 2 · итоговых 12 · применено службой 12 · версия общего списка "
            "2026-07-30.1");
  EXPECT_EQ(v.sync, "Синхронизация списков: успешно · " + localTime("2026-01-05T08:00:00Z"));
  // The pair around the slash is two separate flags of automatic routing, enabled and then
  // running; the issue about a stopped mechanism arises when they differ as yes and no.
  EXPECT_EQ(
      v.routing,
      "Маршрутизация: VPN-шлюз 127.0.10.1 · доступен да\r\n"
      "Приложения: мониторинг да · автомаршрутизация нет/работает нет · приложений 2 · соединений 3 · маршрутов 4");
  EXPECT_EQ(v.issues, std::vector<std::string>{});
  EXPECT_EQ(formatSystemIssues(v.issues), "Замечаний не обнаружено.");
  EXPECT_EQ(systemStatusLevelColor(v.level), (RGB{20, 100, 25}));
}

using Change = std::function<void(PageInputs&)>;

// Puts the snapshot into the state left by an API that did not answer: the success flags go off
// and the answers return to their defaults, so no healthy value can leak into the page. The
// service state, the gateway result, the rules and the configuration stay untouched, and rows that
// need those changed do it themselves.
void apiDown(PageInputs& in) {
  GUIStatusSnapshot& s = in.s;
  s.APIOK = s.DNSOK = s.ProxyOK = s.AppOK = s.RecoveryOK = false;
  s.APIStatus = {};
  s.DNSStatus = {};
  s.ProxyStatus = {};
  s.AppStatus = {};
  s.RecoveryStatus = {};
  // The running service's build is a marker of its own in the file comparison, not derived from
  // the flags above. The versions line turns this word into "служба недоступна".
  s.ServiceFile.ServiceAPIBuild = "offline";
}

// Proxy off everywhere: in the settings, in the service and in Windows.
void proxyOff(PageInputs& in) {
  // All of these have to change together for a page without issues. With Enabled left on the page
  // reports kMismatch, and with the proxy's SystemDNSLocalhost left on it reports kStillPointed,
  // as two rows below show.
  in.config.DNSProxyEnabled = false;
  ServiceDNSProxyStatus& p = in.s.ProxyStatus;
  p.Enabled = p.Running = p.SystemDNSLocalhost = false;
  in.s.DNSStatus.SystemDNSLocalhost = false;
}

// The alias is the same for each interface made here, so rows with two of them differ only in the
// server addresses.
DNSBackupItem interfaceWith(std::vector<std::string> servers) {
  DNSBackupItem item;
  item.InterfaceAlias = "Ethernet";
  item.ServerAddresses = std::move(servers);
  return item;
}

constexpr const char* kProxyUnknown = "Не удалось получить фактическое состояние включённого DNS-Прокси.";
constexpr const char* kAppsUnknown = "Не удалось получить состояние мониторинга приложений.";
constexpr const char* kGatewaySilent = "VPN-шлюз 127.0.10.1 не отвечает.";
// This one compares the running proxy with the saved configuration, while kRuleCount compares the
// service's count with the rules state. One wrong count can therefore raise either or both.
constexpr const char* kMismatch = "Сохранённые настройки DNS-Прокси отличаются от фактически применённых.";
constexpr const char* kRuleCount = "Количество правил в службе отличается от итогового локального списка.";
constexpr const char* kNotRunning = "DNS-Прокси включён в настройках, но фактически не работает.";
// The saved switch picks between this text and kStillPointed: with the proxy on, Windows must
// point at the loopback address, and with it off, it must not.
constexpr const char* kNotPointed =
    "DNS-Прокси включён, но системный DNS не направлен на локальный адрес 127.0.0.1/::1.";
constexpr const char* kStillPointed =
    "DNS-Прокси выключен, но системный DNS всё ещё направлен на локальный адрес 127.0.0.1/::1.";
constexpr const char* kUnstable =
    "Прокси запущен, но внешний DNS отвечает нестабильно. Подробности — в отчёте и живом журнале DNS.";

// One row: change is applied to healthy inputs, issues is the complete list in the expected order,
// and level is the worst severity in it. As the whole list is compared, a row also shows that no
// other issue turns up.
struct IssueCase {
  const char* name;
  Change change;
  std::vector<std::string> issues;
  int level;
};

// The rows show how the level comes about: 0 with no issue, 1 when there are only warnings, 2 as
// soon as one issue requires attention. For example, kAppsUnknown alone gives 1, but together with
// the silent API of a running service the result is 2.
TEST(SystemStatusView, IssuesAndLevel) {
  const IssueCase cases[] = {
      {"healthy", [](PageInputs&) {}, {}, 0},
      // The service.
      {"service missing",
       [](PageInputs& in) {
         apiDown(in);
         // An empty record means that no service is installed. The advice to install it then
         // replaces both the "not running" issue and the one about the silent API.
         in.s.ServiceInfo = {};
         // The gateway issue follows from the saved proxy switch and not from the service, so it
         // is expected even with nothing installed.
         in.s.GatewayOK = false;
       },
       {"Установите службу Windows на вкладке «Служба».", kProxyUnknown, kAppsUnknown, kGatewaySilent},
       2},
      {"service stopped",
       [](PageInputs& in) {
         apiDown(in);
         // The API is silent here as well, but that is an issue of its own only while the service
         // runs, so it is not listed beside the stopped service.
         in.s.ServiceInfo.State = "Stopped";
       },
       {"Служба Windows не работает.", kProxyUnknown, kAppsUnknown},
       2},
      {"service start pending with its API up",
       [](PageInputs& in) { in.s.ServiceInfo.State = "StartPending"; },
       {"Служба Windows не работает."},
       2},
      {"state in other letters", [](PageInputs& in) { in.s.ServiceInfo.State = "RUNNING"; }, {}, 0},
      {"API silent while the service runs",
       apiDown,
       {"Локальный API недоступен при работающей службе.", kProxyUnknown, kAppsUnknown},
       2},
      {"API silent, proxy and monitoring off in the settings",
       [](PageInputs& in) {
         // With both switches off nobody needs the unknown proxy and application states, which
         // leaves one issue of the three in the row above.
         apiDown(in);
         in.config.DNSProxyEnabled = in.config.AppMonitorEnabled = false;
       },
       {"Локальный API недоступен при работающей службе."},
       2},
      {"service file differs",
       [](PageInputs& in) { in.s.ServiceFile.UpdateNeeded = true; },
       {"Файл службы отличается от интерфейса — выполните обновление файла службы."},
       1},
      // The DNS backup awaiting a decision: its two texts, blank ones left out.
      {"backup check with both texts",
       [](PageInputs& in) {
         // One required check gives two issues, the trimmed message first and the block reason
         // second.
         in.s.ProxyStatus.BackupRecovery = {.Required = true, .Message = " Проверьте копию. ", .BlockReason = "Блок"};
       },
       {"Проверьте копию.", "Блок"},
       1},
      {"backup check with a blank reason",
       [](PageInputs& in) {
         // A reason made only of blanks counts as absent; otherwise the list would show an empty
         // bullet.
         in.s.ProxyStatus.BackupRecovery = {.Required = true, .Message = "Проверьте копию.", .BlockReason = "  "};
       },
       {"Проверьте копию."},
       1},
      {"backup texts without a required check",
       [](PageInputs& in) { in.s.ProxyStatus.BackupRecovery = {.Message = "Проверьте копию."}; },
       {},
       0},
      // Upstream health: only the states as written, and only while the proxy runs.
      {"upstream degraded",
       [](PageInputs& in) { in.s.ProxyStatus.UpstreamHealth.push_back({.Server = "127.0.20.2", .State = "degraded"}); },
       {kUnstable},
       1},
      {"upstream unavailable",
       [](PageInputs& in) { in.s.ProxyStatus.UpstreamHealth[0].State = "unavailable"; },
       {kUnstable},
       1},
      {"upstream Degraded in other letters",
       [](PageInputs& in) { in.s.ProxyStatus.UpstreamHealth[0].State = "Degraded"; },
       {},
       0},
      {"upstream unknown", [](PageInputs& in) { in.s.ProxyStatus.UpstreamHealth[0].State = "unknown"; }, {}, 0},
      {"upstream degraded while the proxy is off",
       [](PageInputs& in) {
         // proxyOff leaves the health records in place, so this row shows that a degraded server
         // is ignored because the proxy is off, not because the list is empty.
         proxyOff(in);
         in.s.ProxyStatus.UpstreamHealth[0].State = "degraded";
       },
       {},
       0},
      // SoftEther protection.
      {"protection active",
       [](PageInputs& in) { in.s.ProxyStatus.SoftEtherProtection = {.Required = true, .Active = true}; },
       {},
       0},
      {"protection failed",
       [](PageInputs& in) { in.s.ProxyStatus.SoftEtherProtection = {.Required = true, .Active = false}; },
       {"Не удалось включить защиту процесса SoftEther для аварийно-опасного драйвера Neo6."},
       2},
      // The proxy against the settings.
      {"enabled but not running", [](PageInputs& in) { in.s.ProxyStatus.Running = false; }, {kNotRunning}, 2},
      {"enabled, not running and Windows not pointed",
       [](PageInputs& in) { in.s.ProxyStatus.Running = in.s.ProxyStatus.SystemDNSLocalhost = false; },
       {kNotRunning, kNotPointed},
       2},
      {"starting",
       [](PageInputs& in) {
         // Starting takes the place of the complaints about the stopped proxy and about Windows.
         // The same two flags off without Starting give two issues and level 2 in a row above;
         // here they give a single warning with the trimmed stage.
         ServiceDNSProxyStatus& p = in.s.ProxyStatus;
         p.Running = p.SystemDNSLocalhost = false;
         p.Starting = true;
         p.StartStage = " switch_dns ";
       },
       {"DNS-Прокси ещё запускается: switch_dns."},
       1},
      {"starting at no stage",
       [](PageInputs& in) {
         // StartStage stays empty, and the text falls back to "не задан".
         in.s.ProxyStatus.Running = false;
         in.s.ProxyStatus.Starting = true;
       },
       {"DNS-Прокси ещё запускается: не задан."},
       1},
      {"port conflict",
       [](PageInputs& in) {
         // Running stays on, so the conflict flag alone is enough for an issue at level 2. The
         // text goes into the brackets trimmed.
         in.s.ProxyStatus.PortConflict = true;
         in.s.ProxyStatus.PortConflictText = " svchost.exe (1234) ";
       },
       {"DNS-прокси не может занят UDP-порт 53 ни на IPv4, ни на IPv6 (svchost.exe (1234)). Подробности есть в "
        "диагностическом отчёте."},
       2},
      {"port conflict without a text",
       [](PageInputs& in) { in.s.ProxyStatus.PortConflict = true; },
       {"DNS-прокси не может занят UDP-порт 53 ни на IPv4, ни на IPv6 (не задан). Подробности есть в диагностическом "
        "отчёте."},
       2},
      {"TCP/IPv6 awaited with the consent stored",
       [](PageInputs& in) {
         // IPv6Ready stays off, which keeps the requirement open. A stored consent selects the
         // text that gives LastError as the reason for the delay; without the consent the page
         // announces the question instead.
         ServiceDNSProxyStatus& p = in.s.ProxyStatus;
         p.IPv6Required = p.IPv6AutoEnableAllowed = true;
         p.LastError = " binding pending ";
       },
       {"Разрешение на автоматическое включение TCP/IPv6 сохранено. Причина задержки: binding pending"},
       1},
      {"TCP/IPv6 awaited with the consent stored and no error",
       [](PageInputs& in) { in.s.ProxyStatus.IPv6Required = in.s.ProxyStatus.IPv6AutoEnableAllowed = true; },
       {"Разрешение на автоматическое включение TCP/IPv6 сохранено. Причина задержки: не задан"},
       1},
      {"TCP/IPv6 awaited without a consent",
       [](PageInputs& in) { in.s.ProxyStatus.IPv6Required = true; },
       {"Для совместимой работы DNS-прокси требуется TCP/IPv6 на используемых DNS-интерфейсах. При запуске программа "
        "один раз запросит разрешение для этого компьютера."},
       1},
      {"TCP/IPv6 ready",
       [](PageInputs& in) { in.s.ProxyStatus.IPv6Required = in.s.ProxyStatus.IPv6Ready = true; },
       {},
       0},
      {"running but Windows not pointed",
       [](PageInputs& in) { in.s.ProxyStatus.SystemDNSLocalhost = false; },
       {kNotPointed},
       2},
      // Proxy off in the settings while Windows still points at the loopback address.
      {"all off", proxyOff, {}, 0},
      {"off, the proxy says Windows points at it",
       [](PageInputs& in) {
         proxyOff(in);
         // The proxy's own flag is enough, although the Windows answer in DNSStatus says the
         // opposite after proxyOff.
         in.s.ProxyStatus.SystemDNSLocalhost = true;
       },
       {kStillPointed},
       2},
      {"off, a restore pending",
       [](PageInputs& in) {
         proxyOff(in);
         // A restore that is still pending counts as Windows pointing at the proxy, even with both
         // address flags off.
         in.s.DNSStatus.RestorePending = true;
       },
       {kStillPointed},
       2},
      {"off, an interface on ::1",
       [](PageInputs& in) {
         proxyOff(in);
         // The match is on the second interface, so the search must not stop at the first one.
         in.s.DNSStatus.Interfaces = {interfaceWith({"127.0.20.1"}), interfaceWith({"::1"})};
       },
       {kStillPointed},
       2},
      {"off, only other servers",
       [](PageInputs& in) {
         proxyOff(in);
         in.s.DNSStatus.Interfaces = {interfaceWith({"127.0.20.1", "127.0.0.2"})};
       },
       {},
       0},
      {"off, a stale Windows answer is not read",
       [](PageInputs& in) {
         proxyOff(in);
         // The pending restore raised kStillPointed two groups of inputs earlier; with DNSOK off
         // neither it nor the interface list may be used.
         in.s.DNSOK = false;
         in.s.DNSStatus.RestorePending = true;
         in.s.DNSStatus.Interfaces = {interfaceWith({"127.0.0.1"})};
       },
       {},
       0},
      // The running proxy against the saved settings.
      {"another gateway applied", [](PageInputs& in) { in.s.ProxyStatus.Gateway = "127.0.10.2"; }, {kMismatch}, 1},
      {"the same gateway in other letters and blanks",
       [](PageInputs& in) {
         // A host name is used because letter case means nothing in a numeric address.
         in.config.Gateway = "gw.example";
         in.s.ProxyStatus.Gateway = " GW.Example ";
       },
       {},
       0},
      {"another match DNS applied", [](PageInputs& in) { in.s.ProxyStatus.MatchDNS = "127.0.30.2"; }, {kMismatch}, 1},
      {"proxy switched on in the service only",
       [](PageInputs& in) {
         // Running stays off, so the row shows that the switches are compared even when no proxy
         // runs.
         proxyOff(in);
         in.s.ProxyStatus.Enabled = true;
       },
       {kMismatch},
       1},
      // One rule more in the service than both the local list and the saved settings.
      {"one rule more in the service",
       [](PageInputs& in) { in.s.ProxyStatus.DomainRules = 13; },
       {kMismatch, kRuleCount},
       1},
      {"saved settings behind the rules state",
       [](PageInputs& in) { in.config.DomainSuffixes.pop_back(); },
       {kMismatch},
       1},
      {"rules state behind the service", [](PageInputs& in) { in.rules.PersonalRules.pop_back(); }, {kRuleCount}, 1},
      {"a personal rule the common list covers is not counted",
       [](PageInputs& in) { in.rules.PersonalRules.push_back("www.c0.example"); },
       {},
       0},
      // Synchronisation of the lists.
      {"synchronisation failed",
       [](PageInputs& in) { in.rules.LastSyncError = " сервер не ответил "; },
       {"Онлайн-синхронизация доменных правил завершилась ошибкой: сервер не ответил"},
       1},
      {"never synchronised",
       [](PageInputs& in) { in.rules.LastSyncAt = " "; },
       {"Доменные правила ещё не синхронизировались с сервером."},
       1},
      {"common list blocked",
       [](PageInputs& in) { in.rules.CommonAdminBlocked = true; },
       {"Редактирование общего списка заблокировано для этой установки."},
       1},
      // Routing.
      {"automatic routing enabled but stopped",
       [](PageInputs& in) { in.s.AppStatus.AutoRouteEnabled = true; },
       {"Автоматическая маршрутизация включена, но фоновый механизм не работает."},
       2},
      {"automatic routing runs",
       [](PageInputs& in) { in.s.AppStatus.AutoRouteEnabled = in.s.AppStatus.AutoRouteRunning = true; },
       {},
       0},
      {"applications unknown with monitoring on", [](PageInputs& in) { in.s.AppOK = false; }, {kAppsUnknown}, 1},
      {"applications unknown with only automatic routing on",
       [](PageInputs& in) {
         // Monitoring goes off and automatic routing on, which shows that either switch alone
         // makes the unknown state matter.
         in.s.AppOK = false;
         in.config.AppMonitorEnabled = false;
         in.config.AppAutoRouteEnabled = true;
       },
       {kAppsUnknown},
       1},
      {"applications unknown with both off",
       [](PageInputs& in) {
         in.s.AppOK = false;
         in.config.AppMonitorEnabled = false;
       },
       {},
       0},
      // The gateway matters only when something routes through it.
      {"gateway silent with the proxy on", [](PageInputs& in) { in.s.GatewayOK = false; }, {kGatewaySilent}, 1},
      {"gateway silent with only automatic routing on",
       [](PageInputs& in) {
         // proxyOff removes the proxy's need for the gateway, and automatic routing alone brings
         // it back.
         proxyOff(in);
         in.config.AppAutoRouteEnabled = true;
         in.s.GatewayOK = false;
       },
       {kGatewaySilent},
       1},
      {"gateway silent with nothing routed",
       [](PageInputs& in) {
         // Nothing uses the gateway now, so its silence is not worth a warning.
         proxyOff(in);
         in.s.GatewayOK = false;
       },
       {},
       0},
      {"gateway blank",
       [](PageInputs& in) {
         // This is the gateway of the snapshot, not the one in the settings or in the proxy
         // status, so the text changes but kMismatch does not join it.
         in.s.Gateway = " ";
         in.s.GatewayOK = false;
       },
       {"VPN-шлюз не задан не отвечает."},
       1},
      // Issues come in the order of the checks; the level is the worst.
      {"a warning before an attention issue",
       [](PageInputs& in) {
         // The file check comes before the routing check, so the milder issue is listed first.
         // Issues are not sorted by severity; only the level takes the maximum, here 2 out of 1
         // and 2.
         in.s.ServiceFile.UpdateNeeded = true;
         in.s.AppStatus.AutoRouteEnabled = true;
       },
       {"Файл службы отличается от интерфейса — выполните обновление файла службы.",
        "Автоматическая маршрутизация включена, но фоновый механизм не работает."},
       2},
  };
  for (const IssueCase& c : cases) {
    // All rows fail at the same source lines, so the trace is what names the row in the output.
    SCOPED_TRACE(c.name);
    // Inputs are made anew for each row; shared ones would carry one row's change into the next.
    PageInputs in;
    c.change(in);
    const systemStatusView v = in.view();
    EXPECT_EQ(v.issues, c.issues);
    EXPECT_EQ(v.level, c.level);
  }
}

// The number in the headline counts all issues, whatever their severity: the second page has one
// warning and one attention issue and still says 2.
TEST(SystemStatusView, HeadlineAndColourFollowTheWorstIssue) {
  PageInputs warning;
  warning.rules.CommonAdminBlocked = true;
  warning.s.ServiceFile.UpdateNeeded = true;
  const systemStatusView w = warning.view();
  EXPECT_EQ(w.headline, "Работает с предупреждениями · замечаний: 2");
  EXPECT_EQ(systemStatusLevelColor(w.level), (RGB{145, 85, 0}));

  PageInputs attention;
  attention.rules.CommonAdminBlocked = true;
  attention.s.ProxyStatus.SystemDNSLocalhost = false;
  const systemStatusView a = attention.view();
  EXPECT_EQ(a.headline, "Требуется внимание · замечаний: 2");
  EXPECT_EQ(systemStatusLevelColor(a.level), (RGB{160, 25, 25}));
  // A level outside 0 to 2 gets the colour of level 0.
  EXPECT_EQ(systemStatusLevelColor(7), (RGB{20, 100, 25}));
}

// The cleared records must not appear as facts, such as revision 0 or a proxy that is off, so each
// line that depends on the service says that the state is unavailable.
TEST(SystemStatusView, WithoutTheAPITheServiceFactsSayUnavailable) {
  PageInputs in;
  apiDown(in);
  in.s.GatewayOK = false;
  const systemStatusView v = in.view();
  EXPECT_EQ(v.applied, "Применённая конфигурация: недоступна — локальный API службы не ответил");
  EXPECT_EQ(v.dns, "DNS-Прокси: фактическое состояние недоступно");
  // The first three figures come from the local lists and stay valid without the service; only the
  // applied count is replaced.
  EXPECT_EQ(v.rules,
            "Доменные правила: общих 10 · личных 2 · итоговых 12 · применено службой недоступно · версия общего "
            "списка 2026-07-30.1");
  EXPECT_EQ(v.versions,
            "Версии: интерфейс 15.13.35-network-link-changes · файл службы 15.13.35-network-link-changes · "
            "работающая служба служба недоступна");
  // The second line about applications disappears, and a short remark at the end of the first
  // takes its place. The gateway result is still shown, as it does not come from the API.
  EXPECT_EQ(v.routing,
            "Маршрутизация: VPN-шлюз 127.0.10.1 · доступен нет · состояние приложений и маршрутов недоступно");
}

TEST(SystemStatusView, VersionFallbacks) {
  struct Case {
    const char* name;
    Change change;
    std::string want;
  };
  // The label built into this program, which the page falls back on when the comparison names no
  // interface build.
  const std::string label(buildLabel);
  const Case cases[] = {
      {"blank builds",
       [](PageInputs& in) {
         // With the whole comparison blank each part has its own fallback: the interface takes the
         // built-in label, the service file reads "не определена", and the running service takes
         // the build from the API's answer, trimmed.
         in.s.ServiceFile = {};
         in.s.APIStatus.Build = " 15.13.34-old ";
       },
       "Версии: интерфейс " + label + " · файл службы не определена · работающая служба 15.13.34-old"},
      {"markers",
       [](PageInputs& in) {
         // Words such as missing and different stand in the build fields as markers. They have to
         // be recognised despite blanks around them and capital letters, and a real build is
         // trimmed.
         in.s.ServiceFile.CurrentBuild = " 15.13.35-network-link-changes ";
         in.s.ServiceFile.ServiceFileBuild = " missing ";
         in.s.ServiceFile.ServiceAPIBuild = "Different";
       },
       "Версии: интерфейс 15.13.35-network-link-changes · файл службы файл отсутствует · работающая служба другая "
       "сборка"},
      {"file unknown", [](PageInputs& in) { in.s.ServiceFile.ServiceFileBuild = "unknown"; },
       "Версии: интерфейс 15.13.35-network-link-changes · файл службы не определена · работающая служба "
       "15.13.35-network-link-changes"},
      // A build the comparison left blank while the API is down has no source at all.
      {"nothing known of the running service",
       [](PageInputs& in) {
         // apiDown has to come first, because it clears the API answer and sets the offline
         // marker. The build filled in afterwards must be ignored, since APIOK is off.
         apiDown(in);
         in.s.ServiceFile.ServiceAPIBuild.clear();
         in.s.APIStatus.Build = "15.13.34-old";
       },
       "Версии: интерфейс 15.13.35-network-link-changes · файл службы 15.13.35-network-link-changes · работающая "
       "служба недоступна"},
      {"an API that names no build",
       [](PageInputs& in) {
         // The API answers here, but a blank build leads to the same text as a silent one.
         in.s.ServiceFile.ServiceAPIBuild.clear();
         in.s.APIStatus.Build = " ";
       },
       "Версии: интерфейс 15.13.35-network-link-changes · файл службы 15.13.35-network-link-changes · работающая "
       "служба недоступна"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PageInputs in;
    c.change(in);
    EXPECT_EQ(in.view().versions, c.want);
  }
}

TEST(SystemStatusView, ServiceFact) {
  PageInputs in;
  // A blank start mode reads "неизвестно", while process id 0 is printed as it is.
  in.s.ServiceInfo = {.Installed = true, .State = "StopPending", .StartMode = "", .ProcessId = 0};
  EXPECT_EQ(in.view().service, "Служба Windows: останавливается · запуск: неизвестно · PID: 0");
  in.s.ServiceInfo = {};
  EXPECT_EQ(in.view().service, "Служба Windows: не установлена");
  // A query that failed is a failed check, not a missing service.
  in.s.ServiceInfo = {.Installed = false, .State = "SCQueryError", .StartMode = "", .ProcessId = 0};
  // Installed is false in this record too, so the error state has to win over that flag; otherwise
  // the page would claim that the service is missing.
  EXPECT_EQ(in.view().service, "Служба Windows: ошибка проверки состояния");
}

TEST(SystemStatusView, ProxyFacts) {
  PageInputs starting;
  // A reference into the inputs, so the edits below reach starting.view().
  ServiceDNSProxyStatus& p = starting.s.ProxyStatus;
  p.Running = false;
  p.Starting = true;
  p.StartStage = " bind ";
  p.SoftEtherProtection = {.Required = true, .Active = true, .Message = " защита включена "};
  p.Gateway = p.MatchDNS = "";
  p.OtherDNS = " 127.0.40.1 ";
  p.ConfigAppliedAt = "";
  p.ConfigApplyReason = "dns_proxy_start";
  systemStatusView v = starting.view();
  // While the proxy starts, the stage replaces the switch, counter, cache and upstream lines. Only
  // the protection line is still added.
  EXPECT_EQ(v.dns, "DNS-Прокси: запускается · этап: bind\r\nЗащита SoftEther: защита включена");
  EXPECT_EQ(v.applied,
            "Применено службой: ревизия 7 · время неизвестно · причина: запуск DNS-Прокси\r\n"
            "Параметры: VPN-шлюз не задан · DNS совпадений не задан · остальной DNS 127.0.40.1");

  // Running with the protection as well: every line the fact can have.
  PageInputs running;
  // Protection that is required but has no message still gets its line, with "не задан" as the
  // text.
  running.s.ProxyStatus.SoftEtherProtection = {.Required = true, .Active = false};
  // The next three edits empty one field each, and each has a different fallback: "не задан" for
  // the address, "время неизвестно" for the cache check and "нет свежих проверок" for the upstream
  // servers.
  running.s.ProxyStatus.Listen = "";
  running.s.ProxyStatus.CacheLastCheckedAt = "";
  running.s.ProxyStatus.UpstreamHealth.clear();
  v = running.view();
  EXPECT_EQ(v.dns,
            "DNS-Прокси: включён да · работает да · адрес не задан · системный DNS локальный: да\r\n"
            "Счётчики: запросов 100 · совпадений 40 · DNS-маршрутов 5\r\n"
            "Кэш домен→IP: записей 9 · последняя сверка время неизвестно\r\n"
            "Внешний DNS: нет свежих проверок\r\n"
            "Защита SoftEther: не задан");

  // Stopped: no upstream line.
  PageInputs stopped;
  // The snapshot still holds an upstream record here; its line is left out because the proxy does
  // not run.
  proxyOff(stopped);
  EXPECT_EQ(stopped.view().dns,
            "DNS-Прокси: включён нет · работает нет · адрес 127.0.0.1:53 · системный DNS локальный: нет\r\n"
            "Счётчики: запросов 100 · совпадений 40 · DNS-маршрутов 5\r\n"
            "Кэш домен→IP: записей 9 · последняя сверка " +
                localTime("2026-01-05T09:30:00Z"));
}

TEST(SystemStatusView, RulesFigureNamesTheLayersWhenTheServiceCountsThem) {
  PageInputs in;
  // The bracket with the layers is absent on the healthy page and appears once the service reports
  // a count for them.
  in.s.ProxyStatus.CommonRules = 10;
  in.s.ProxyStatus.PersonalRules = 2;
  in.rules.CommonVersion = " ";
  EXPECT_EQ(in.view().rules,
            "Доменные правила: общих 10 · личных 2 · итоговых 12 · применено службой 12 (общих 10, личных 2) · "
            "версия общего списка не определена");
  // One non-zero layer is enough for the bracket. The figures are printed as reported, although 0
  // and 1 do not add up to the 12 beside them.
  in.s.ProxyStatus.CommonRules = 0;
  in.s.ProxyStatus.PersonalRules = 1;
  EXPECT_EQ(in.view().rules,
            "Доменные правила: общих 10 · личных 2 · итоговых 12 · применено службой 12 (общих 0, личных 1) · "
            "версия общего списка не определена");
}

TEST(SystemStatusView, SyncFact) {
  PageInputs failed;
  // An error decides the wording even though a successful time is stored; that time moves to the
  // end as the last success.
  failed.rules.LastSyncError = "timeout";
  EXPECT_EQ(failed.view().sync,
            "Синхронизация списков: сервер недоступен · используется локальная копия · последняя успешная: " +
                localTime("2026-01-05T08:00:00Z"));
  failed.rules.LastSyncAt = "";
  EXPECT_EQ(failed.view().sync,
            "Синхронизация списков: сервер недоступен · используется локальная копия · последняя успешная: время "
            "неизвестно");

  PageInputs never;
  // Without an error and without a time there has been no attempt to report, so the text differs
  // from that of a failed one.
  never.rules.LastSyncAt = "";
  EXPECT_EQ(never.view().sync,
            "Синхронизация списков: ещё не выполнялась · используется встроенная или локальная копия");
}

TEST(SystemStatusView, ConfigurationIsNormalisedFirst) {
  PageInputs in;
  // A blank gateway is the default one, a match DNS server that is not IPv4 the default one,
  // and the effective list loses its repeats.
  in.config.Gateway = " ";
  in.config.MatchDNS = "dns.example";
  // Trimmed and in lower case this repeats c0.example, so the effective list stays at 12 and the
  // rule count still matches.
  in.config.DomainSuffixes.push_back(" C0.Example ");
  // The service holds the defaults that the settings above turn into. Comparing the raw settings
  // instead would report kMismatch.
  in.s.ProxyStatus.Gateway = kDefaultGateway;
  in.s.ProxyStatus.MatchDNS = kDefaultMatchDNS;
  EXPECT_EQ(in.view().issues, std::vector<std::string>{});
}

// The change gets just the two arguments of dnsProxyRuntimeMatchesConfig, and want is its expected
// answer for them.
struct MatchCase {
  const char* name;
  std::function<void(VeskConfig&, ServiceDNSProxyStatus&)> change;
  bool want;
};

// Calls the comparison directly, so a failure points at the rule itself and not at how the page
// reports it.
TEST(SystemStatusView, RuntimeMatchesConfig) {
  const MatchCase cases[] = {
      {"same", [](VeskConfig&, ServiceDNSProxyStatus&) {}, true},
      {"switch differs", [](VeskConfig& c, ServiceDNSProxyStatus&) { c.DNSProxyEnabled = false; }, false},
      {"gateway in other letters and blanks",
       [](VeskConfig& c, ServiceDNSProxyStatus& p) {
         // Blanks are trimmed on both sides, and a tab counts as one.
         c.Gateway = " gw.example ";
         p.Gateway = "GW.EXAMPLE\t";
       },
       true},
      {"gateway differs", [](VeskConfig&, ServiceDNSProxyStatus& p) { p.Gateway = "127.0.10.2"; }, false},
      {"blank gateway is the default",
       [](VeskConfig& c, ServiceDNSProxyStatus& p) {
         // The raw configuration is passed in, so this shows that the function normalises it by
         // itself and does not rely on the page having done so.
         c.Gateway = "";
         p.Gateway = kDefaultGateway;
       },
       true},
      {"match DNS differs", [](VeskConfig&, ServiceDNSProxyStatus& p) { p.MatchDNS = "127.0.30.2"; }, false},
      {"a match DNS that is not IPv4 is the default",
       [](VeskConfig& c, ServiceDNSProxyStatus& p) {
         c.MatchDNS = "dns.example";
         // The default is wrapped in blanks to show that the proxy's value is trimmed as well.
         p.MatchDNS = std::string(" ") + kDefaultMatchDNS + " ";
       },
       true},
      {"repeated rules count once",
       [](VeskConfig& c, ServiceDNSProxyStatus&) { c.DomainSuffixes.push_back(" P0.EXAMPLE "); }, true},
      {"one rule fewer in the service", [](VeskConfig&, ServiceDNSProxyStatus& p) { p.DomainRules = 11; }, false},
      {"a negative count", [](VeskConfig&, ServiceDNSProxyStatus& p) { p.DomainRules = -12; }, false},
  };
  for (const MatchCase& c : cases) {
    SCOPED_TRACE(c.name);
    PageInputs in;
    c.change(in.config, in.s.ProxyStatus);
    EXPECT_EQ(dnsProxyRuntimeMatchesConfig(in.config, in.s.ProxyStatus), c.want);
  }
}

TEST(SystemStatusView, FormatIssues) {
  EXPECT_EQ(formatSystemIssues({}), "Замечаний не обнаружено.");
  EXPECT_EQ(formatSystemIssues({"Служба Windows не работает."}), "• Служба Windows не работает.");
  // Order and repeats are kept, and CR LF stands only between the lines, with none after the last.
  EXPECT_EQ(formatSystemIssues({"Первое.", "Второе.", "Первое."}), "• Первое.\r\n• Второе.\r\n• Первое.");
}

}  // namespace system_status_view_test
}  // namespace vk
