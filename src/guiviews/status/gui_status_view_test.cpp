/*
 * Checks the whole mapping from one status snapshot to what the window shows: line texts and lamp
 * levels, the upstream line, page labels, and the state and tooltip of the buttons. The tests
 * start from a healthy snapshot, apply a small change that breaks or switches off one thing, run
 * the view function and compare the result with literal expected values. The changes are shared
 * helpers that build on one another, from a silent API up to a missing service, and from a proxy
 * switched off up to a restore left pending. Most tests are tables, so a new situation is usually
 * one more row. No widget, service or network is needed, since the functions take plain values and
 * return plain values.
 */
#include "guiviews/status/gui_status_view.h"

#include <gtest/gtest.h>

#include <functional>

#include "guiviews/status/service_state_words.h"
#include "support/status_snapshots.h"

namespace vk {
namespace {

using testing::healthyStatusSnapshot;

using Change = std::function<void(GUIStatusSnapshot&)>;

// The API did not answer: its four records are not asked for.
void apiDown(GUIStatusSnapshot& s) {
  // ServiceInfo is left alone, so after this the service still counts as running with a silent
  // API. Cases that need a stopped service must set ServiceInfo.State themselves.
  s.APIOK = false;
  // The records are emptied along with their flags, so a case cannot pass by reading healthy
  // values left behind a false flag. Tests that want such leftovers clear the flag alone.
  s.APIStatus = {};
  s.DNSOK = s.ProxyOK = s.AppOK = s.RecoveryOK = false;
  s.DNSStatus = {};
  s.ProxyStatus = {};
  s.AppStatus = {};
  s.RecoveryStatus = {};
}

void serviceMissing(GUIStatusSnapshot& s) {
  // Builds on the silent API: with no service there is nobody to answer, so the API flag and its
  // four records must go too. Leaving them set would describe a state in which the API answers
  // without a service.
  apiDown(s);
  s.ServiceInfo = {};
  s.GatewayOK = false;
}

// No service shown, the information in that state (a failed query, none made yet).
Change serviceMissingAs(std::string state) {
  // The state is captured by value because the returned function outlives the parameter.
  return [state](GUIStatusSnapshot& s) {
    serviceMissing(s);
    // Must follow serviceMissing, which resets the whole ServiceInfo and would wipe the state set
    // before it.
    s.ServiceInfo.State = state;
  };
}

void proxyOff(GUIStatusSnapshot& s) {
  // The loopback flag exists in both the proxy's record and the DNS record, and both have to be
  // cleared. Either one alone still counts as DNS not restored and keeps the stop button enabled,
  // as the cases for stopEverything show.
  s.ProxyStatus.Enabled = s.ProxyStatus.Running = s.ProxyStatus.SystemDNSLocalhost = false;
  // With no listen address the proxy line prints "не задан", which is why kStoppedBase differs
  // from kRunningBase in the address as well as in the running word.
  s.ProxyStatus.Listen.clear();
  s.DNSStatus.SystemDNSLocalhost = false;
  s.DNSStatus.Summary = "DNS: 127.0.20.1";
}

// Clears both the wish and the fact. Enabled without running is a state of its own, with level 0
// on the monitor line and a different tooltip on the start button. Monitoring itself stays on.
void routingOff(GUIStatusSnapshot& s) { s.AppStatus.AutoRouteEnabled = s.AppStatus.AutoRouteRunning = false; }

// Everything stopped and restored, every status obtained.
void allStopped(GUIStatusSnapshot& s) {
  proxyOff(s);
  routingOff(s);
}

void restorePending(GUIStatusSnapshot& s) {
  // The pending flag is set on top of a fully stopped state, so a button that becomes enabled or a
  // level that rises can be due to nothing but the pending restore.
  allStopped(s);
  s.DNSStatus.RestorePending = true;
}

// The common start of the proxy line for the healthy snapshot's counters; cases append their
// remark to it. Changing a counter in the healthy snapshot means changing this text, the stopped
// one and the service page labels below.
const std::string kRunningBase =
    "DNS-Прокси: работает=да, адрес=127.0.0.1:53, ревизия=7, правил=12, запросов=100, совпадений=40, доменов в кэше=9, "
    "маршрутов=5";
const std::string kStoppedBase =
    "DNS-Прокси: работает=нет, адрес=не задан, ревизия=7, правил=12, запросов=100, совпадений=40, доменов в кэше=9, "
    "маршрутов=5";
// The monitor line for the untouched healthy snapshot: two tracked applications, one matched
// process, monitoring on and automatic routing off. The cases that alter one of these numbers
// spell out their full text instead.
const std::string kAppText =
    "Монитор приложений: включён=да, авто=нет/работает=нет, приложений=2, процессов=1, соединений=3, маршрутов=4";

// Each input goes through both functions, so a word known to one shows how the other treats a
// stranger. Matching ignores case and surrounding blanks, but an unknown word comes back exactly
// as given: " STOPPED " becomes "остановлена" as a state and stays " STOPPED ", blanks included,
// as a start mode. Blank input is not passed through; it gets the function's own word for unknown.
TEST(ServiceStateWords, TablesTrimFoldAndPassUnknownWordsThrough) {
  struct Case {
    const char* in;
    const char* state;
    const char* mode;
  };
  const Case cases[] = {
      {"Running", "работает", "Running"},
      {" STOPPED ", "остановлена", " STOPPED "},
      {"paused", "приостановлена", "paused"},
      {"StartPending", "запускается", "StartPending"},
      {"StopPending", "останавливается", "StopPending"},
      {"Installed", "установлена", "Installed"},
      {"NotInstalled", "не установлена", "NotInstalled"},
      {"SCQueryError", "ошибка проверки состояния", "SCQueryError"},
      {"Unknown", "состояние неизвестно", "Unknown"},
      {"", "состояние неизвестно", "неизвестно"},
      {" \t", "состояние неизвестно", "неизвестно"},
      {"Auto", "Auto", "автоматически"},
      {" manual", " manual", "вручную"},
      {"DISABLED", "DISABLED", "отключён"},
      {"Boot", "Boot", "Boot"},
  };
  // One assertion serves many rows, so the trace is what tells which row failed.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(localizedServiceState(c.in), c.state);
    EXPECT_EQ(localizedServiceStartMode(c.in), c.mode);
  }
}

// One row: the change to the healthy snapshot (null leaves it healthy), the line to look at, and
// its expected level and text. For orientation, 1 goes with a working component, 2 with one that
// is starting, 0 with an enabled proxy that does not run, and 3 with a component that is switched
// off or missing.
struct LineCase {
  const char* name;
  Change change;
  int line;
  int level;
  std::string text;
};

// Rows are grouped by line. Where several conditions hold at once, a row sets more than one of
// them on purpose to pin down which wins, so the extra assignments in a change are part of what is
// checked and should not be trimmed as noise.
TEST(GUIStatusView, StatusLines) {
  const LineCase cases[] = {
      {"service missing", serviceMissing, kServiceLine, 3, "Служба: не установлена"},
      // A failed query and one not made yet say nothing of whether the service exists.
      {"service query failed", serviceMissingAs("SCQueryError"), kServiceLine, 3, "Служба: ошибка проверки состояния"},
      {"service not asked yet", serviceMissingAs("Unknown"), kServiceLine, 3, "Служба: состояние неизвестно"},
      {"service running", nullptr, kServiceLine, 1, "Служба: работает, запуск — автоматически, PID=4242"},
      {"service state in other letters", [](auto& s) { s.ServiceInfo.State = "RUNNING"; }, kServiceLine, 1,
       "Служба: работает, запуск — автоматически, PID=4242"},
      {"service start pending",
       [](auto& s) {
         // The process ID in ServiceInfo is not touched, yet the expected text has no PID: a
         // service that is still starting is shown with its start mode alone.
         apiDown(s);
         s.ServiceInfo.State = "StartPending";
         s.ServiceInfo.StartMode = "Manual";
       },
       kServiceLine, 2, "Служба: запускается, запуск — вручную"},
      {"service stopped",
       [](auto& s) {
         apiDown(s);
         s.ServiceInfo.State = "Stopped";
         s.ServiceInfo.StartMode = "Disabled";
       },
       kServiceLine, 3, "Служба: остановлена, запуск — отключён"},
      {"service in a state of its own",
       [](auto& s) {
         // The API still answers here, so the missing PID and the level 3 come from the unknown
         // state itself. The state word is shown as received, and the empty start mode turns into
         // "неизвестно".
         s.ServiceInfo.State = "Weird";
         s.ServiceInfo.StartMode = "";
       },
       kServiceLine, 3, "Служба: Weird, запуск — неизвестно"},

      {"API answers", nullptr, kServiceAPILine, 1, "API службы: доступен, PID=4242, работает 360 с"},
      {"API down while the service runs", apiDown, kServiceAPILine, 0, "API службы: недоступен при работающей службе"},
      {"API down, service stopped",
       [](auto& s) {
         // The stopped service is what lowers the alarm: a silent API beside a running service is
         // level 0, beside a stopped one it is expected and gives 3.
         apiDown(s);
         s.ServiceInfo.State = "Stopped";
       },
       kServiceAPILine, 3, "API службы: недоступен"},
      {"API down, service missing", serviceMissing, kServiceAPILine, 3, "API службы: недоступен"},

      {"gateway answers", nullptr, kGatewayLine, 1, "Шлюз VPN: доступен (127.0.10.1)"},
      {"gateway down with the proxy enabled", [](auto& s) { s.GatewayOK = false; }, kGatewayLine, 2,
       "Шлюз VPN: недоступен (127.0.10.1)"},
      {"gateway down with automatic routing enabled",
       [](auto& s) {
         // The proxy has to be switched off first, because the healthy snapshot has it enabled and
         // that alone makes a lost gateway level 2. What remains shows that enabled routing is
         // enough, even when it is not running.
         s.GatewayOK = false;
         proxyOff(s);
         s.AppStatus.AutoRouteEnabled = true;
       },
       kGatewayLine, 2, "Шлюз VPN: недоступен (127.0.10.1)"},
      {"gateway down and nothing needs it",
       [](auto& s) {
         // With neither the proxy nor routing wanting the gateway, the same failed check drops
         // from level 2 to 3 and the wording no longer claims that it is unavailable.
         s.GatewayOK = false;
         allStopped(s);
       },
       kGatewayLine, 3, "Шлюз VPN: не проверен или не требуется (127.0.10.1)"},

      {"Windows DNS on the running proxy", nullptr, kDNSLine, 1, "DNS: 127.0.0.1 · только локальный прокси"},
      {"proxy running while Windows does not point at it",
       [](auto& s) {
         // Changes the DNS record and leaves the proxy's own loopback flag as it was, so this line
         // follows the DNS record. A running proxy that Windows does not use gives 2, and so does
         // the reverse in the next case, where Windows points at a proxy that is not running.
         s.DNSStatus.SystemDNSLocalhost = false;
         s.DNSStatus.Summary = "DNS: 127.0.20.1";
       },
       kDNSLine, 2, "DNS: 127.0.20.1 · системные серверы"},
      {"Windows points at a proxy that does not run", [](auto& s) { s.ProxyStatus.Running = false; }, kDNSLine, 2,
       "DNS: 127.0.0.1 · только локальный прокси"},
      {"proxy off, Windows on its own servers", allStopped, kDNSLine, 1, "DNS: 127.0.20.1 · системные серверы"},
      {"restore pending while the proxy is off",
       [](auto& s) {
         // Compare with the stopped state just above: the proxy is off and the servers are the
         // system's own, which gives 1, and the pending flag alone raises it to 2 and replaces the
         // remark after the dot.
         allStopped(s);
         s.DNSStatus.RestorePending = true;
       },
       kDNSLine, 2, "DNS: 127.0.20.1 · восстановление исходных настроек не завершено"},
      {"restore pending without a proxy status",
       [](auto& s) {
         // The text still reports the unfinished restore, but the level stays 1, because raising
         // it depends on a proxy status that was obtained. Clearing the flag and the record
         // together separates "proxy known to be off" from "proxy unknown".
         allStopped(s);
         s.DNSStatus.RestorePending = true;
         s.ProxyOK = false;
         s.ProxyStatus = {};
       },
       kDNSLine, 1, "DNS: 127.0.20.1 · восстановление исходных настроек не завершено"},
      {"an interface still on the loopback",
       [](auto& s) {
         // The address carries blanks, so this also checks trimming before the comparison. Address
         // family 2 is IPv4. The overall loopback flag is false, so the remark comes from the
         // interface list, and it changes the text without changing the level.
         allStopped(s);
         s.DNSStatus.Interfaces = {
             {.InterfaceIndex = 6, .AddressFamily = 2, .ServerAddresses = std::vector<std::string>{" 127.0.0.1 "}}};
       },
       kDNSLine, 1, "DNS: 127.0.20.1 · внимание: возможен обход прокси"},
      {"DNS status not obtained",
       [](auto& s) {
         // The API itself still answers, so one record that failed to arrive is level 2. When the
         // whole API is down the same line is level 3 with another text, as in the next case.
         s.DNSOK = false;
         s.DNSStatus = {};
       },
       kDNSLine, 2, "DNS: статус недоступен"},
      {"DNS with the API down", apiDown, kDNSLine, 3, "DNS: API службы недоступен"},

      {"proxy status not obtained",
       [](auto& s) {
         // The other records remain valid, so the text speaks of a temporary gap in the proxy's
         // status and does not blame the API.
         s.ProxyOK = false;
         s.ProxyStatus = {};
       },
       kDNSProxyLine, 3, "DNS-Прокси: быстрый статус временно не получен"},
      {"proxy running", nullptr, kDNSProxyLine, 1, kRunningBase},
      {"proxy running in the shared mode", [](auto& s) { s.ProxyStatus.CompatibleMode = true; }, kDNSProxyLine, 1,
       kRunningBase + " · совместимый режим Hyper-V/ICS"},
      {"proxy starting",
       [](auto& s) {
         // Starting is decided before the port conflict: the conflict is set here and must not
         // show up in the text or turn the level to 0. The stage is printed with its blanks
         // trimmed.
         s.ProxyStatus.Running = false;
         s.ProxyStatus.Starting = true;
         s.ProxyStatus.StartStage = "  Проверка VPN-шлюза ";
         s.ProxyStatus.PortConflict = true;
       },
       kDNSProxyLine, 2, "DNS-Прокси: запускается · этап: Проверка VPN-шлюза"},
      {"proxy starting without a stage",
       [](auto& s) {
         // Running stays true from the healthy snapshot, so this shows that starting wins over
         // running too. The absent protection is added to the text, but the level remains 2; it
         // becomes 0 once the proxy is no longer starting.
         s.ProxyStatus.Starting = true;
         s.ProxyStatus.SoftEtherProtection = {.Required = true, .Active = false};
       },
       kDNSProxyLine, 2, "DNS-Прокси: запускается · этап: не задан · ЗАЩИТА SOFTETHER НЕ ВКЛЮЧЕНА"},
      {"SoftEther protection on",
       [](auto& s) { s.ProxyStatus.SoftEtherProtection = {.Required = true, .Active = true}; }, kDNSProxyLine, 1,
       kRunningBase + " · защита SoftEther включена"},
      {"SoftEther protection missing",
       [](auto& s) {
         // Missing protection is checked before the port conflict, so one remark appears and the
         // conflict is left out, although both are set and both would give level 0.
         s.ProxyStatus.SoftEtherProtection = {.Required = true, .Active = false};
         s.ProxyStatus.PortConflict = true;
       },
       kDNSProxyLine, 0, kRunningBase + " · ЗАЩИТА SOFTETHER НЕ ВКЛЮЧЕНА"},
      {"IPv6 required under a stored consent",
       [](auto& s) {
         // An enabled proxy that does not run would be level 0 with "должен быть запущен". The
         // IPv6 requirement is looked at earlier and gives 2, with the last error, trimmed, as the
         // explanation.
         proxyOff(s);
         s.ProxyStatus.Enabled = true;
         s.ProxyStatus.IPv6Required = true;
         s.ProxyStatus.IPv6AutoEnableAllowed = true;
         s.ProxyStatus.LastError = " netsh failed ";
       },
       kDNSProxyLine, 2, kStoppedBase + " · IPv6 разрешён; netsh failed"},
      {"IPv6 required under a consent, no error",
       [](auto& s) {
         // Without an error the slot after the semicolon is filled with "не задан" and is not
         // dropped, so the remark keeps its shape.
         proxyOff(s);
         s.ProxyStatus.IPv6Required = true;
         s.ProxyStatus.IPv6AutoEnableAllowed = true;
       },
       kDNSProxyLine, 2, kStoppedBase + " · IPv6 разрешён; не задан"},
      {"IPv6 required without a consent",
       [](auto& s) {
         // The conflict is set as well and must stay out of the text: as long as IPv6 is required
         // and not ready, the consent question comes first and holds the level at 2.
         proxyOff(s);
         s.ProxyStatus.IPv6Required = true;
         s.ProxyStatus.PortConflict = true;
       },
       kDNSProxyLine, 2, kStoppedBase + " · требуется разрешение на включение TCP/IPv6"},
      {"IPv6 required and ready",
       [](auto& s) {
         // Readiness cancels the requirement completely; the line is the plain running one, with
         // neither a remark nor a raised level.
         s.ProxyStatus.IPv6Required = true;
         s.ProxyStatus.IPv6Ready = true;
       },
       kDNSProxyLine, 1, kRunningBase},
      {"port conflict",
       [](auto& s) {
         // Enabled is set so that two reasons for level 0 compete. The conflict names its cause
         // and wins over the general "должен быть запущен".
         proxyOff(s);
         s.ProxyStatus.Enabled = true;
         s.ProxyStatus.PortConflict = true;
         s.ProxyStatus.PortConflictText = "svchost.exe (PID 1234)";
       },
       kDNSProxyLine, 0, kStoppedBase + " · КОНФЛИКТ ПОРТА 53: svchost.exe (PID 1234)"},
      {"proxy enabled, not running",
       [](auto& s) {
         proxyOff(s);
         s.ProxyStatus.Enabled = true;
       },
       kDNSProxyLine, 0, kStoppedBase + " · должен быть запущен"},
      {"kept answering because the DNS is not back",
       [](auto& s) {
         // Running stays true while Enabled is false. The state word "kept_serving" is what makes
         // this level 2 and brings the last error into the line; the next case differs in that
         // word and in the error text, and shows neither effect.
         s.ProxyStatus.Enabled = false;
         s.ProxyStatus.State = "kept_serving";
         s.ProxyStatus.LastError = "Системный DNS не восстановлен";
       },
       kDNSProxyLine, 2, kRunningBase + " · Системный DNS не восстановлен"},
      // Switched off with a failure left from before, while it still serves: not a kept proxy.
      {"switched off while serving, with an old error",
       [](auto& s) {
         s.ProxyStatus.Enabled = false;
         s.ProxyStatus.State = "serving";
         s.ProxyStatus.LastError = "маршрут не готов";
       },
       kDNSProxyLine, 1, kRunningBase},
      {"proxy off", proxyOff, kDNSProxyLine, 3, kStoppedBase + " · выключен"},

      {"applications status not obtained",
       [](auto& s) {
         s.AppOK = false;
         s.AppStatus = {};
       },
       kAppMonitorLine, 3, "Монитор приложений: API службы недоступен"},
      {"monitoring with a matched process", nullptr, kAppMonitorLine, 1, kAppText},
      {"automatic routing enabled, not running", [](auto& s) { s.AppStatus.AutoRouteEnabled = true; }, kAppMonitorLine,
       0, "Монитор приложений: включён=да, авто=да/работает=нет, приложений=2, процессов=1, соединений=3, маршрутов=4"},
      {"tracked applications without a process", [](auto& s) { s.AppStatus.MatchedProcesses = 0; }, kAppMonitorLine, 2,
       "Монитор приложений: включён=да, авто=нет/работает=нет, приложений=2, процессов=0, соединений=3, маршрутов=4"},
      {"monitoring with nothing tracked",
       [](auto& s) {
         // Zero matched processes is level 2 while applications are tracked. With nothing tracked
         // there is nothing to match, so the level goes back to 1, and both counters must be
         // zeroed to describe that state.
         s.AppStatus.TrackedApps = 0;
         s.AppStatus.MatchedProcesses = 0;
       },
       kAppMonitorLine, 1,
       "Монитор приложений: включён=да, авто=нет/работает=нет, приложений=0, процессов=0, соединений=3, маршрутов=4"},
      {"automatic routing running without monitoring",
       [](auto& s) {
         // Running routing keeps the line at level 1 even with monitoring off; the "выключен"
         // remark and level 3 need both to be off, as in the next case.
         s.AppStatus.Enabled = false;
         s.AppStatus.AutoRouteEnabled = true;
         s.AppStatus.AutoRouteRunning = true;
       },
       kAppMonitorLine, 1,
       "Монитор приложений: включён=нет, авто=да/работает=да, приложений=2, процессов=1, соединений=3, маршрутов=4"},
      {"monitor off", [](auto& s) { s.AppStatus.Enabled = false; }, kAppMonitorLine, 3,
       "Монитор приложений: включён=нет, авто=нет/работает=нет, приложений=2, процессов=1, соединений=3, маршрутов=4 "
       "· выключен"},

      {"ordinary rights", nullptr, kInterfaceRightsLine, 3, "Интерфейс: обычные права"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh snapshot per row, so a change cannot leak into the rows after it.
    GUIStatusSnapshot s = healthyStatusSnapshot();
    // A null change is an empty std::function, and calling one throws, hence the check. Rows with
    // nullptr assert the healthy state itself.
    if (c.change) c.change(s);
    // The empty inputs mean idle, not elevated and no log. The rights line therefore reads
    // "обычные права" here.
    const GUIStatusView v = viewGUIStatus(s, {});
    EXPECT_EQ(v.lines[static_cast<std::size_t>(c.line)], (StatusLineView{c.level, c.text}));
  }
}

// Two sources feed one line: the text comes from the rights passed in at rendering, the level from
// the snapshot. The cases make them disagree on purpose, for example snapshot elevated and input
// not, which gives level 1 beside "обычные права". Taking both from one source would fail here.
TEST(GUIStatusView, RightsTextFollowsTheQueryWhileRenderingAndTheLevelTheSnapshot) {
  GUIStatusSnapshot s = healthyStatusSnapshot();
  s.Elevated = true;
  EXPECT_EQ(viewGUIStatus(s, {.elevated = true}).lines[kInterfaceRightsLine],
            (StatusLineView{1, "Интерфейс: права администратора"}));
  EXPECT_EQ(viewGUIStatus(s, {.elevated = false}).lines[kInterfaceRightsLine],
            (StatusLineView{1, "Интерфейс: обычные права"}));
  s.Elevated = false;
  EXPECT_EQ(viewGUIStatus(s, {.elevated = true}).lines[kInterfaceRightsLine],
            (StatusLineView{3, "Интерфейс: права администратора"}));
}

TEST(GUIStatusView, UpstreamLineColoursATroubledUpstreamOnlyWhileTheProxyRuns) {
  const RGB amber{165, 95, 0}, grey{75, 75, 75};
  GUIStatusSnapshot s = healthyStatusSnapshot();
  // One good server and one troubled server: a single "degraded" entry is enough to colour the
  // whole line amber. The error text goes into the tooltip and not into the line.
  s.ProxyStatus.UpstreamHealth = {
      {.Server = "127.0.20.1", .State = "ok", .Requests = 10, .CheckedAt = "2024-06-01T10:00:00Z", .Transport = "udp"},
      {.Server = "127.0.20.2",
       .State = "degraded",
       .Requests = 4,
       .Failures = 1,
       .Transport = "udp",
       .LastError = "timeout"}};
  UpstreamLineView v = upstreamHealthLine(s);
  EXPECT_EQ(v.text, "Внешний DNS: 127.0.20.1 — отвечает; 127.0.20.2 — нестабильные ответы");
  EXPECT_EQ(v.toolTip, dnsUpstreamHealthDetails(s.ProxyStatus.UpstreamHealth));
  EXPECT_NE(v.toolTip.find("Последняя проблема: timeout"), std::string::npos);
  EXPECT_EQ(v.color, amber);

  // The line is recoloured for an unavailable server just as for a degraded one. The same entry is
  // then set to "ok" to see the colour return to grey, which needs an explicit grey, since an
  // empty colour would leave the amber in place.
  s.ProxyStatus.UpstreamHealth[1].State = "unavailable";
  EXPECT_EQ(upstreamHealthLine(s).color, amber);

  s.ProxyStatus.UpstreamHealth[1].State = "ok";
  v = upstreamHealthLine(s);
  EXPECT_EQ(v.text, "Внешний DNS: 127.0.20.1 — отвечает; 127.0.20.2 — отвечает");
  EXPECT_EQ(v.color, grey);

  // Stopped: the line says so, the tooltip still has the counters, and no alarm colour.
  s.ProxyStatus.UpstreamHealth[1].State = "unavailable";
  // The troubled entry is still in the record, so grey here proves that the colour depends on the
  // proxy running and not on the health list alone.
  s.ProxyStatus.Running = false;
  v = upstreamHealthLine(s);
  EXPECT_EQ(v.text, "Внешний DNS: прокси остановлен");
  EXPECT_EQ(v.toolTip, dnsUpstreamHealthDetails(s.ProxyStatus.UpstreamHealth));
  EXPECT_EQ(v.color, grey);

  // The record keeps its health list, yet the tooltip must repeat the short text: after a failed
  // query the old counters are not shown. The empty colour tells the window to leave the previous
  // one, unlike the stopped case, which sets grey.
  s.ProxyOK = false;
  v = upstreamHealthLine(s);
  EXPECT_EQ(v.text, "Внешний DNS: статус временно не получен");
  EXPECT_EQ(v.toolTip, "Внешний DNS: статус временно не получен");
  EXPECT_FALSE(v.color) << "the colour stays as it was";
}

// The labels of the service page say more than the status lines for the same snapshot: they add
// the build, and they combine remarks where the status line picks one.
TEST(GUIStatusView, ServicePageLabels) {
  struct Case {
    const char* name;
    Change change;
    // A pointer to member lets one loop check different labels. It fits the plain string members
    // only; otherDomains is an optional and has its own test.
    std::string GUIStatusView::*label;
    std::string text;
  };
  const Case cases[] = {
      {"installed", nullptr, &GUIStatusView::serviceWindows,
       "Служба Windows: работает, запуск — автоматически, PID=4242"},
      {"stopped",
       [](auto& s) {
         // Unlike the status line, this label prints the PID for a stopped service as well, so the
         // process ID is zeroed to make the expected "PID=0" a real value and not the healthy
         // 4242.
         apiDown(s);
         s.ServiceInfo.State = "Stopped";
         s.ServiceInfo.StartMode = "Manual";
         s.ServiceInfo.ProcessId = 0;
       },
       &GUIStatusView::serviceWindows, "Служба Windows: остановлена, запуск — вручную, PID=0"},
      {"missing", serviceMissing, &GUIStatusView::serviceWindows, "Служба Windows: не установлена"},
      {"query failed", serviceMissingAs("scqueryerror"), &GUIStatusView::serviceWindows,
       "Служба Windows: ошибка проверки состояния"},
      {"API answers", nullptr, &GUIStatusView::serviceAPI,
       "API службы: доступен, сборка=15.13.35-network-link-changes, PID=4242, работает 360 с"},
      {"API down", apiDown, &GUIStatusView::serviceAPI, "API службы: недоступен"},
      {"service file current", nullptr, &GUIStatusView::serviceFile,
       "Файл службы: актуален, сборка=15.13.35-network-link-changes"},
      {"old service file",
       [](auto& s) {
         // The flag selects the warning form, and the two builds are then printed as they are
         // beside the interface's own. The flag, not a comparison of the strings, is what the
         // healthy row above leaves off.
         s.ServiceFile.UpdateNeeded = true;
         s.ServiceFile.ServiceFileBuild = "different";
         s.ServiceFile.ServiceAPIBuild = "15.12.0-old";
       },
       &GUIStatusView::serviceFile,
       "Файл службы: ТРЕБУЕТСЯ ОБНОВЛЕНИЕ, интерфейс=15.13.35-network-link-changes, файл=different, API=15.12.0-old"},
      {"DNS obtained", nullptr, &GUIStatusView::serviceDNSState, "DNS: 127.0.0.1 · только локальный прокси"},
      {"DNS not obtained",
       [](auto& s) {
         s.DNSOK = false;
         s.DNSStatus = {};
       },
       &GUIStatusView::serviceDNSState, "Состояние DNS: API службы недоступен"},
      {"proxy running", nullptr, &GUIStatusView::serviceProxy,
       "DNS-Прокси: включён=да, работает=да, адрес=127.0.0.1:53, ревизия=7, правил=12, запросов=100, совпадений=40, "
       "доменов в кэше=9, маршрутов=5, локальный DNS=да"},
      {"proxy with every remark",
       [](auto& s) {
         // Sets all the remarks at once to fix their order: shared mode, IPv6, last error, port
         // conflict, protection. On the status line one of these would push the others out; here
         // they are all listed. The protection message of two blanks counts as absent and prints
         // as "не задан".
         proxyOff(s);
         s.ProxyStatus.CompatibleMode = true;
         s.ProxyStatus.IPv6Required = true;
         s.ProxyStatus.LastError = "bind: access denied";
         s.ProxyStatus.PortConflict = true;
         s.ProxyStatus.PortConflictText = "dns.exe (PID 77)";
         s.ProxyStatus.SoftEtherProtection = {.Required = true, .Message = "  "};
       },
       &GUIStatusView::serviceProxy,
       "DNS-Прокси: включён=нет, работает=нет, адрес=не задан, ревизия=7, правил=12, запросов=100, совпадений=40, "
       "доменов в кэше=9, маршрутов=5, локальный DNS=нет · совместимый режим Hyper-V/ICS · требуется включить TCP/IPv6 "
       "на DNS-интерфейсах · bind: access denied · КОНФЛИКТ ПОРТА 53: dns.exe (PID 77) · не задан"},
      {"proxy with the protection's message",
       [](auto& s) { s.ProxyStatus.SoftEtherProtection = {.Required = true, .Message = " защита активна "}; },
       &GUIStatusView::serviceProxy,
       "DNS-Прокси: включён=да, работает=да, адрес=127.0.0.1:53, ревизия=7, правил=12, запросов=100, совпадений=40, "
       "доменов в кэше=9, маршрутов=5, локальный DNS=да · защита активна"},
      {"proxy not obtained",
       [](auto& s) {
         s.ProxyOK = false;
         s.ProxyStatus = {};
       },
       &GUIStatusView::serviceProxy, "DNS-Прокси: API службы недоступен"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GUIStatusSnapshot s = healthyStatusSnapshot();
    if (c.change) c.change(s);
    // The dot binds tighter than .*, so c.label is read first and then applied to the returned
    // view.
    EXPECT_EQ(viewGUIStatus(s, {}).*c.label, c.text);
  }
}

TEST(GUIStatusView, OtherDomainsLabelNamesTheUpstreamsOrStaysAsItWas) {
  GUIStatusSnapshot s = healthyStatusSnapshot();
  // Comparing an optional with a text succeeds only when a value is present and equal, so this
  // also checks that the label is set.
  EXPECT_EQ(viewGUIStatus(s, {}).otherDomains, "Остальные домены: 127.0.20.1, 127.0.20.2 · Ethernet (DHCP)");
  // An obtained status with no servers still gives a text, saying that they will be found at the
  // start. Only a status that was not obtained leaves the label empty, which keeps the old text in
  // the window.
  s.ProxyStatus.SystemUpstreams.clear();
  EXPECT_EQ(viewGUIStatus(s, {}).otherDomains,
            "Остальные домены: исходный DNS основного интерфейса (определится при запуске)");
  s.ProxyOK = false;
  EXPECT_FALSE(viewGUIStatus(s, {}).otherDomains);
}

// Button texts that several rows share, written out here and not taken from the code under test,
// so a changed wording fails until it is changed here as well. The busy tip is the exception: it
// comes from the header.
constexpr const char* kAPIDownTip =
    "Локальный API службы недоступен. Сначала запустите или восстановите Windows-службу.";
constexpr const char* kProxyUnknown = "Состояние DNS-Прокси пока неизвестно. Обновите статусы.";
constexpr const char* kRoutingUnknown = "Состояние автоматической маршрутизации пока неизвестно. Обновите статусы.";
constexpr const char* kStopAllTip =
    "Остановить DNS-Прокси и автоматическую маршрутизацию, отключить их автоматическое возобновление и восстановить "
    "DNS.";
constexpr const char* kProxyStopTip =
    "Остановить DNS-Прокси, отключить его автоматическое возобновление и восстановить исходные DNS-серверы.";
constexpr const char* kRestoreTip = "Восстановить исходные DNS-серверы из резервной копии.";

using Entry = GUIButtonAvailability ComponentButtonsView::*;
// Short names for the button members, so a table row can name the button it checks. They are
// pointers to members and not buttons; the loop applies them to the view it gets back.
constexpr Entry stopAll = &ComponentButtonsView::stopEverything, proxyStart = &ComponentButtonsView::proxyStart,
                proxyStop = &ComponentButtonsView::proxyStop, dnsRestore = &ComponentButtonsView::dnsRestore,
                windowsDNS = &ComponentButtonsView::windowsDNS, routingStart = &ComponentButtonsView::routingStart,
                routingStop = &ComponentButtonsView::routingStop;

// Rows are grouped by button and mostly follow the order in which the reasons are tried. Both the
// enabled flag and the tooltip are compared, so a button that is off for the wrong reason fails
// too.
TEST(GUIStatusView, ComponentActionButtons) {
  struct Case {
    const char* name;
    Change change;
    Entry entry;
    bool enabled;
    std::string tip;
  };
  // Everything is stopped before the proxy's status is taken away. Otherwise activity in the
  // remaining records would enable stopEverything, and the row about an incomplete state would not
  // be reached.
  const Change proxyStatusMissing = [](auto& s) {
    allStopped(s);
    s.ProxyOK = false;
    s.ProxyStatus = {};
  };
  const Case cases[] = {
      {"proxy running", nullptr, stopAll, true, kStopAllTip},
      {"only routing active",
       [](auto& s) {
         // Routing is running without being enabled, and that alone is enough to offer stopping
         // everything.
         allStopped(s);
         s.AppStatus.AutoRouteRunning = true;
       },
       stopAll, true, kStopAllTip},
      {"only a restore needed", restorePending, stopAll, true, kStopAllTip},
      {"only the proxy's record says Windows is on the loopback",
       [](auto& s) {
         // The DNS record says that Windows is off the loopback and the proxy's record says it is
         // on. Either record is enough to keep the stop button enabled.
         allStopped(s);
         s.ProxyStatus.SystemDNSLocalhost = true;
       },
       stopAll, true, kStopAllTip},
      {"everything stopped", allStopped, stopAll, false,
       "DNS-Прокси и автоматическая маршрутизация уже остановлены, DNS восстановлен."},
      {"stopped but a status missing", proxyStatusMissing, stopAll, false,
       "Не удалось получить полное состояние компонентов. Используйте «Проверить» и дождитесь обновления статусов."},
      {"stopped, applications status missing",
       [](auto& s) {
         // The counterpart of the missing proxy status: any one of the two absent records prevents
         // the claim that everything is already stopped.
         allStopped(s);
         s.AppOK = false;
         s.AppStatus = {};
       },
       stopAll, false,
       "Не удалось получить полное состояние компонентов. Используйте «Проверить» и дождитесь обновления статусов."},

      {"proxy status missing", proxyStatusMissing, proxyStart, false, kProxyUnknown},
      {"backup awaits a decision",
       [](auto& s) {
         // An otherwise startable proxy is held back by the undecided backup. The explanation is
         // carried by the replaced proxy line, checked further down.
         allStopped(s);
         s.ProxyStatus.BackupRecovery.Required = true;
       },
       proxyStart, false, ""},
      {"proxy starting",
       [](auto& s) {
         proxyOff(s);
         s.ProxyStatus.Starting = true;
       },
       proxyStart, false, "Запуск DNS-Прокси уже выполняется."},
      {"proxy running", nullptr, proxyStart, false, "DNS-Прокси уже работает."},
      {"proxy enabled, waiting for its conditions",
       [](auto& s) {
         // Enabled but idle means that the service will resume the proxy by itself, so start is
         // off. The stop button stays on in the same state, because stopping also cancels that
         // resumption.
         proxyOff(s);
         s.ProxyStatus.Enabled = true;
       },
       proxyStart, false,
       "DNS-Прокси уже включён и автоматически возобновится, когда необходимые условия снова будут доступны."},
      {"proxy off", proxyOff, proxyStart, true, "Включить и запустить DNS-Прокси через службу."},

      {"proxy status missing", proxyStatusMissing, proxyStop, false, kProxyUnknown},
      {"proxy running", nullptr, proxyStop, true, kProxyStopTip},
      {"proxy running, Windows not on it", [](auto& s) { s.DNSStatus.SystemDNSLocalhost = false; }, proxyStop, true,
       kProxyStopTip},
      {"proxy enabled",
       [](auto& s) {
         proxyOff(s);
         s.ProxyStatus.Enabled = true;
       },
       proxyStop, true, kProxyStopTip},
      {"proxy starting",
       [](auto& s) {
         // Stop is available during a start although the proxy neither runs nor is enabled, so a
         // start in progress can be called off.
         proxyOff(s);
         s.ProxyStatus.Starting = true;
       },
       proxyStop, true, kProxyStopTip},
      {"restore pending", restorePending, proxyStop, true, kProxyStopTip},
      {"proxy off, DNS restored", proxyOff, proxyStop, false,
       "DNS-Прокси уже остановлен, исходные DNS-серверы восстановлены."},

      {"proxy status missing", proxyStatusMissing, dnsRestore, false, kProxyUnknown},
      {"proxy running", nullptr, dnsRestore, false,
       "Сначала остановите DNS-Прокси; при остановке исходные DNS-серверы восстанавливаются автоматически."},
      {"proxy starting",
       [](auto& s) {
         // A restore is pending and would enable the button by itself; the start in progress is
         // checked first and refuses it.
         restorePending(s);
         s.ProxyStatus.Starting = true;
       },
       dnsRestore, false,
       "Сначала остановите DNS-Прокси; при остановке исходные DNS-серверы восстанавливаются автоматически."},
      // Stopped by the user, answering on until the restore goes through: the restore is what is left.
      {"stopped, answering on until the DNS is back",
       [](auto& s) {
         // Running is still true, which normally refuses the restore. Enabled being false together
         // with "kept_serving" makes the exception, with a tooltip of its own.
         s.ProxyStatus.Enabled = false;
         s.ProxyStatus.State = "kept_serving";
       },
       dnsRestore, true,
       "Повторить восстановление исходных DNS-серверов: остановка DNS-Прокси ждёт его, а до тех пор прокси отвечает "
       "без маршрутизации."},
      {"restore pending", restorePending, dnsRestore, true, kRestoreTip},
      {"Windows still on the loopback",
       [](auto& s) {
         allStopped(s);
         s.DNSStatus.SystemDNSLocalhost = true;
       },
       dnsRestore, true, kRestoreTip},
      {"an interface still on ::1",
       [](auto& s) {
         // Family 23 is IPv6 on Windows, so the loopback is recognised as ::1 too, and from the
         // interface list even when the overall flag is clear.
         allStopped(s);
         s.DNSStatus.Interfaces = {
             {.InterfaceIndex = 6, .AddressFamily = 23, .ServerAddresses = std::vector<std::string>{"::1"}}};
       },
       dnsRestore, true, kRestoreTip},
      {"the loopback in a DNS status not obtained",
       [](auto& s) {
         // The flag says loopback, but the record was not obtained, so it is ignored and the DNS
         // counts as restored.
         allStopped(s);
         s.DNSOK = false;
         s.DNSStatus.SystemDNSLocalhost = true;
       },
       dnsRestore, false, "Исходные DNS-серверы уже восстановлены."},
      {"restored", allStopped, dnsRestore, false, "Исходные DNS-серверы уже восстановлены."},

      {"API answers", nullptr, windowsDNS, true, "Показать текущие DNS-серверы Windows."},
      {"API answers, nothing else", proxyStatusMissing, windowsDNS, true, "Показать текущие DNS-серверы Windows."},

      {"applications status missing",
       [](auto& s) {
         s.AppOK = false;
         s.AppStatus = {};
       },
       routingStart, false, kRoutingUnknown},
      {"routing running",
       [](auto& s) {
         // Both flags are set: running is looked at before enabled, so the tooltip says "уже
         // работает" and not that routing will resume by itself.
         s.AppStatus.AutoRouteEnabled = true;
         s.AppStatus.AutoRouteRunning = true;
       },
       routingStart, false, "Автоматическая маршрутизация уже работает."},
      {"routing enabled, not running", [](auto& s) { s.AppStatus.AutoRouteEnabled = true; }, routingStart, false,
       "Автоматическая маршрутизация уже включена и автоматически возобновится после восстановления необходимых "
       "условий."},
      {"routing off", nullptr, routingStart, true, "Включить и запустить автоматическую маршрутизацию приложений."},

      {"applications status missing",
       [](auto& s) {
         s.AppOK = false;
         s.AppStatus = {};
       },
       routingStop, false, kRoutingUnknown},
      {"routing enabled", [](auto& s) { s.AppStatus.AutoRouteEnabled = true; }, routingStop, true,
       "Остановить автоматическую маршрутизацию и отключить её автоматическое возобновление."},
      {"routing running alone", [](auto& s) { s.AppStatus.AutoRouteRunning = true; }, routingStop, true,
       "Остановить автоматическую маршрутизацию и отключить её автоматическое возобновление."},
      {"routing off", nullptr, routingStop, false, "Автоматическая маршрутизация уже остановлена."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GUIStatusSnapshot s = healthyStatusSnapshot();
    if (c.change) c.change(s);
    EXPECT_EQ(evaluateComponentActionButtons(false, s).*c.entry, (GUIButtonAvailability{c.enabled, c.tip}));
  }
}

// Busy is checked before the API, so with both true the tooltip speaks of the running operation.
// The comparison covers the whole view, including that no proxy line is set in these states.
TEST(GUIStatusView, ComponentButtonsAllOffWhileBusyOrWithoutTheAPI) {
  struct Case {
    const char* name;
    bool busy;
    Change change;
    std::string tip;
  };
  const Case cases[] = {
      {"busy", true, nullptr, kBusyButtonTip},
      {"busy without the API", true, apiDown, kBusyButtonTip},
      {"API down", false, apiDown, kAPIDownTip},
      {"service missing", false, serviceMissing, kAPIDownTip},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GUIStatusSnapshot s = healthyStatusSnapshot();
    if (c.change) c.change(s);
    EXPECT_EQ(evaluateComponentActionButtons(c.busy, s), uniformComponentButtons({false, c.tip}));
  }
}

// The warning travels beside the status lines and does not replace one inside the view. For the
// same snapshot the proxy line stays at level 3, "выключен", while proxyLine holds the level 2
// warning for whoever writes the window.
TEST(GUIStatusView, APendingBackupDecisionOverwritesTheProxyLineOnlyWhenIdleAndAnswered) {
  GUIStatusSnapshot s = healthyStatusSnapshot();
  allStopped(s);
  s.ProxyStatus.BackupRecovery.Required = true;
  const StatusLineView warning{2, "DNS-Прокси: требуется проверка резервной копии DNS — нажмите «Проверить»"};
  EXPECT_EQ(evaluateComponentActionButtons(false, s).proxyLine, warning);
  GUIStatusView v = viewGUIStatus(s, {});
  EXPECT_EQ(v.componentButtons.proxyLine, warning);
  EXPECT_EQ(v.lines[kDNSProxyLine].level, 3) << "the line itself is decided first; the overwrite comes later";

  // While busy the buttons take the uniform form, which has no proxy line, so the warning waits
  // until the operation is over.
  EXPECT_FALSE(viewGUIStatus(s, {.busy = true}).componentButtons.proxyLine);
  // A failed proxy query can still hand over its decoded reply; it is not trusted.
  s.ProxyOK = false;
  EXPECT_FALSE(evaluateComponentActionButtons(false, s).proxyLine);
}

// The reasons are ordered: busy, then missing or pending, then the state proper. Install differs,
// as a pending service is already installed and says so. For start, the states "Unknown" and
// "SCQueryError" still allow an attempt, while an unlisted word such as "Weird" does not.
// "ContinuePending2" gets the same waiting tooltip as a known pending state.
TEST(GUIStatusView, ServiceButtons) {
  struct Case {
    const char* name;
    Change change;
    bool busy;
    GUIButtonAvailability ServiceButtonsView::*button;
    bool enabled;
    std::string tip;
  };
  const std::string pendingTip = "Служба уже выполняет запуск или остановку. Дождитесь обновления состояния.";
  const std::string missingTip = "Windows-служба не установлена.";
  const Change pending = [](auto& s) {
    apiDown(s);
    // The blanks around the word check that the state is trimmed before it is recognised as
    // pending.
    s.ServiceInfo.State = " StartPending ";
  };
  const Change stopped = [](auto& s) {
    apiDown(s);
    s.ServiceInfo.State = "Stopped";
  };
  using V = ServiceButtonsView;
  const Case cases[] = {
      {"busy", nullptr, true, &V::install, false, kBusyButtonTip},
      {"busy", nullptr, true, &V::uninstall, false, kBusyButtonTip},
      {"busy", nullptr, true, &V::start, false, kBusyButtonTip},
      {"busy", nullptr, true, &V::stop, false, kBusyButtonTip},
      {"busy", serviceMissing, true, &V::install, false, kBusyButtonTip},
      {"busy", nullptr, true, &V::file, false, kBusyButtonTip},

      {"pending", pending, false, &V::install, false, "Windows-служба уже установлена."},
      {"pending", pending, false, &V::uninstall, false, pendingTip},
      {"pending", pending, false, &V::start, false, pendingTip},
      {"pending", pending, false, &V::stop, false, pendingTip},
      {"pending", pending, false, &V::file, false, pendingTip},

      {"missing", serviceMissing, false, &V::install, true, "Установить Windows-службу из текущего EXE-файла."},
      {"missing", serviceMissing, false, &V::uninstall, false, missingTip},
      {"missing", serviceMissing, false, &V::start, false, missingTip},
      {"missing", serviceMissing, false, &V::stop, false, missingTip},
      {"missing", serviceMissing, false, &V::file, false, missingTip},

      {"running", nullptr, false, &V::install, false, "Windows-служба уже установлена."},
      {"running", nullptr, false, &V::uninstall, true, "Остановить и удалить Windows-службу."},
      {"running", nullptr, false, &V::start, false, "Windows-служба уже запущена."},
      {"paused", [](auto& s) { s.ServiceInfo.State = "Paused"; }, false, &V::start, false,
       "Windows-служба уже запущена."},
      {"running", nullptr, false, &V::stop, true, "Остановить Windows-службу."},
      {"paused", [](auto& s) { s.ServiceInfo.State = "Paused"; }, false, &V::stop, true, "Остановить Windows-службу."},
      {"stopped", stopped, false, &V::stop, false, "Windows-служба уже остановлена."},
      {"stopped", stopped, false, &V::start, true, "Запустить Windows-службу."},
      {"installed", [](auto& s) { s.ServiceInfo.State = "Installed"; }, false, &V::start, true,
       "Запустить Windows-службу."},
      {"state unknown", [](auto& s) { s.ServiceInfo.State = "Unknown"; }, false, &V::start, true,
       "Запустить Windows-службу."},
      {"state unreadable", [](auto& s) { s.ServiceInfo.State = "SCQueryError"; }, false, &V::start, true,
       "Запустить Windows-службу."},
      {"stopped and disabled",
       [](auto& s) {
         // The state alone would allow a start, as in the plain stopped row. The disabled start
         // mode, matched without regard to case and blanks, takes it away.
         apiDown(s);
         s.ServiceInfo.State = "Stopped";
         s.ServiceInfo.StartMode = " disabled ";
       },
       false, &V::start, false, "Запуск Windows-службы отключён. Сначала измените тип запуска службы."},
      {"state of its own", [](auto& s) { s.ServiceInfo.State = "ContinuePending2"; }, false, &V::start, false,
       pendingTip},
      {"state of its own", [](auto& s) { s.ServiceInfo.State = "Weird"; }, false, &V::start, false,
       "Состояние Windows-службы пока не позволяет выполнить запуск."},
      {"old service file", [](auto& s) { s.ServiceFile.UpdateNeeded = true; }, false, &V::file, true,
       "Обновить файл Windows-службы и перезапустить её при необходимости."},
      {"current service file", nullptr, false, &V::file, false,
       "Файл Windows-службы уже соответствует текущей версии программы."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GUIStatusSnapshot s = healthyStatusSnapshot();
    if (c.change) c.change(s);
    EXPECT_EQ(evaluateServiceButtons(c.busy, s, false).*c.button, (GUIButtonAvailability{c.enabled, c.tip}));
  }
}

// The api button follows the running service and not the answer, so it stays on while the API is
// silent; dns and recovery need the answer. The log button is on when a service is present or a
// log exists, so a single row, missing without a log, turns it off.
TEST(GUIStatusView, ServiceToolButtonsFollowTheServiceRegardlessOfBusy) {
  struct Case {
    const char* name;
    Change change;
    bool logExists;
    bool api, dns, recovery, log;
  };
  const Case cases[] = {
      {"running", nullptr, false, true, true, true, true},
      {"running, API silent", apiDown, false, true, false, false, true},
      {"stopped",
       [](auto& s) {
         apiDown(s);
         s.ServiceInfo.State = "Stopped";
       },
       false, false, false, false, true},
      {"missing, no log", serviceMissing, false, false, false, false, false},
      {"missing, a log", serviceMissing, true, false, false, false, true},
  };
  for (const Case& c : cases) {
    // Both values of busy must give the same flags, in contrast to the buttons that install, start
    // and stop.
    for (bool busy : {false, true}) {
      // The leading colons are needed: inside vk the bare name testing finds the project's own
      // namespace, where the snapshot helper lives, and not GoogleTest's.
      SCOPED_TRACE(::testing::Message() << c.name << (busy ? ", busy" : ""));
      GUIStatusSnapshot s = healthyStatusSnapshot();
      if (c.change) c.change(s);
      const ServiceButtonsView v = evaluateServiceButtons(busy, s, c.logExists);
      EXPECT_TRUE(v.refresh);
      EXPECT_EQ(v.api, c.api);
      EXPECT_EQ(v.dns, c.dns);
      EXPECT_EQ(v.recovery, c.recovery);
      EXPECT_EQ(v.log, c.log);
    }
  }
}

// The whole window for the cases a user meets first.
TEST(GUIStatusView, ServiceMissingLeavesOnlyInstallAndTheRefreshUsable) {
  // Goes through the whole view, not the separate parts, to see that they agree on one snapshot:
  // the lines, the component buttons and the service buttons must all describe a missing service.
  GUIStatusSnapshot s = healthyStatusSnapshot();
  serviceMissing(s);
  const GUIStatusView v = viewGUIStatus(s, {.logExists = false});
  EXPECT_EQ(v.lines[kServiceLine], (StatusLineView{3, "Служба: не установлена"}));
  EXPECT_EQ(v.lines[kServiceAPILine].level, 3);
  EXPECT_EQ(v.componentButtons, uniformComponentButtons({false, kAPIDownTip}));
  const ServiceButtonsView& b = v.serviceButtons;
  EXPECT_TRUE(b.install.Enabled);
  EXPECT_FALSE(b.uninstall.Enabled || b.start.Enabled || b.stop.Enabled || b.file.Enabled);
  EXPECT_TRUE(b.refresh);
  EXPECT_FALSE(b.api || b.dns || b.recovery || b.log);
}

TEST(GUIStatusView, WhileBusyTheLifecycleButtonsWaitAndTheBackupWarningIsNotShown) {
  GUIStatusSnapshot s = healthyStatusSnapshot();
  // The proxy is still running here, unlike in the test of the warning itself. The last check
  // shows that being busy changes the buttons and leaves the status line as it is, at level 1 with
  // the plain running text.
  s.ProxyStatus.BackupRecovery.Required = true;
  const GUIStatusView v = viewGUIStatus(s, {.busy = true});
  EXPECT_EQ(v.componentButtons, uniformComponentButtons({false, kBusyButtonTip}));
  for (const GUIButtonAvailability* a : {&v.serviceButtons.install, &v.serviceButtons.uninstall,
                                         &v.serviceButtons.start, &v.serviceButtons.stop, &v.serviceButtons.file}) {
    EXPECT_EQ(*a, (GUIButtonAvailability{false, kBusyButtonTip}));
  }
  EXPECT_FALSE(v.componentButtons.proxyLine);
  EXPECT_EQ(v.lines[kDNSProxyLine], (StatusLineView{1, kRunningBase}));
}

}  // namespace
}  // namespace vk
