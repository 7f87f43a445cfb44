/*
 * Turns one status snapshot into what the window shows: line texts with a numeric level each,
 * longer detail texts, and the enabled state and tooltip of the buttons. viewGUIStatus is the
 * widest entry point; it calls the line builders and the two button evaluators, which share the
 * small helpers of the unnamed namespace. The code keeps no state and asks no source itself, so
 * the result follows from the snapshot and the few inputs passed with it. A record is trusted only
 * as far as its OK flag: a missing one must read as unknown, not as stopped. Where a builder tests
 * several conditions, their order decides which one the user sees.
 */
#include "guiviews/status/gui_status_view.h"

#include <algorithm>

#include "base/format.h"
#include "base/text.h"
#include "dnsproxy/dns_health.h"
#include "guiviews/framework/view_texts.h"
#include "guiviews/status/service_state_words.h"
#include "systemdns/dns_managed.h"

namespace vk {
namespace {

// Given to all the component buttons at once when the API does not answer, in place of the
// per-button reasons.
constexpr const char* kAPIDownTip =
    "Локальный API службы недоступен. Сначала запустите или восстановите Windows-службу.";
constexpr const char* kProxyUnknownTip = "Состояние DNS-Прокси пока неизвестно. Обновите статусы.";
constexpr const char* kRoutingUnknownTip = "Состояние автоматической маршрутизации пока неизвестно. Обновите статусы.";
constexpr const char* kServicePendingTip = "Служба уже выполняет запуск или остановку. Дождитесь обновления состояния.";
constexpr const char* kServiceMissingTip = "Windows-служба не установлена.";
// This suffix and the next one are shared by the short DNS-proxy line and its detailed text, so
// both word the condition alike. Each begins with its own separator and is appended as it stands.
constexpr const char* kCompatibleModeSuffix = " · совместимый режим Hyper-V/ICS";
constexpr const char* kPortConflictSuffix = " · КОНФЛИКТ ПОРТА 53: ";

// Lowercases both sides before searching, so a state such as "StartPending" is found by "pending".
bool containsFold(std::string_view text, std::string_view part) {
  return toLower(text).find(toLower(part)) != std::string::npos;
}

bool stateRunning(const WindowsServiceInfo& info) { return equalFold(info.State, "Running"); }

// An empty list gives false: having no health rows yet is not shown as trouble. The states are
// compared exactly, case included.
bool upstreamTroubled(const std::vector<DNSUpstreamHealth>& rows) {
  return std::any_of(rows.begin(), rows.end(),
                     [](const DNSUpstreamHealth& h) { return h.State == "degraded" || h.State == "unavailable"; });
}

// Empty when protection is not required, so callers can append the result without a check.
std::string softEtherSuffix(const SoftEtherProtectionStatus& p) {
  if (!p.Required) return {};
  return p.Active ? " · защита SoftEther включена" : " · ЗАЩИТА SOFTETHER НЕ ВКЛЮЧЕНА";
}

// Unlike dnsProxyStatusLine, which returns at the first trouble it meets, this text gathers them:
// after the fixed counters each condition adds its own part, so a port conflict and a missing IPv6
// can both appear.
std::string proxyDetails(const ServiceDNSProxyStatus& p) {
  std::string text = sformat(
      "DNS-Прокси: включён=%s, работает=%s, адрес=%s, ревизия=%d, правил=%d, запросов=%d, совпадений=%d, доменов в "
      "кэше=%d, маршрутов=%d, локальный DNS=%s",
      yesNo(p.Enabled), yesNo(p.Running), orNotSet(p.Listen), p.ConfigRevision, p.DomainRules, p.QueryCount,
      p.MatchCount, p.CachedDomains, p.ManagedRoutes, yesNo(p.SystemDNSLocalhost));
  if (p.CompatibleMode) text += kCompatibleModeSuffix;
  if (p.IPv6Required && !p.IPv6Ready) text += " · требуется включить TCP/IPv6 на DNS-интерфейсах";
  if (!p.LastError.empty()) text += " · " + p.LastError;
  if (p.PortConflict) text += kPortConflictSuffix + p.PortConflictText;
  if (p.SoftEtherProtection.Required) text += " · " + orNotSet(p.SoftEtherProtection.Message);
  return text;
}

std::string otherDomainsText(const ServiceDNSProxyStatus& p) {
  // No upstreams means that the source of the other domains' DNS is not known yet, so the text
  // says when it will be instead of printing an empty list.
  if (p.SystemUpstreams.empty()) {
    return "Остальные домены: исходный DNS основного интерфейса (определится при запуске)";
  }
  return "Остальные домены: " + join(p.SystemUpstreams, ", ") + " · " + p.SystemDNSSource;
}

// The terms the component buttons are decided by.
struct ComponentTerms {
  // The flags mean "known to be so". False also covers a record that was not received, so a button
  // that claims something is stopped must check the OK flags as well.
  bool proxyActive = false;
  bool routingActive = false;
  bool restoreNeeded = false;
};

ComponentTerms componentTerms(const GUIStatusSnapshot& s) {
  const ServiceDNSProxyStatus& p = s.ProxyStatus;
  const ServiceAppConnectionsResponse& a = s.AppStatus;
  const ServiceDNSResponse& d = s.DNSStatus;
  ComponentTerms t;
  // Enabled alone counts as active: a proxy that is enabled but not running may resume by itself,
  // so there is still something to stop. Windows DNS pointing at localhost counts too, since name
  // resolution then still depends on the proxy.
  t.proxyActive = s.ProxyOK && (p.Enabled || p.Running || p.Starting || p.SystemDNSLocalhost);
  t.routingActive = s.AppOK && (a.AutoRouteEnabled || a.AutoRouteRunning);
  // Three signs in the DNS record, one being enough: a restore marked as pending, the overall
  // localhost flag, or a localhost server found on a listed interface.
  const bool dnsNotRestored =
      s.DNSOK && (d.RestorePending || d.SystemDNSLocalhost || dnsItemsHaveLocalhost(d.Interfaces));
  // The proxy's own record can raise this as well, so the need is still seen when the DNS record
  // is absent, as after withActionReply clears it. With DNSOK false, ProxyOK true and
  // SystemDNSLocalhost true, the result is true.
  t.restoreNeeded = dnsNotRestored || (s.ProxyOK && p.SystemDNSLocalhost);
  return t;
}

GUIButtonAvailability enabledWith(std::string tip) { return {true, std::move(tip)}; }
GUIButtonAvailability disabledWith(std::string tip) { return {false, std::move(tip)}; }

GUIButtonAvailability stopEverythingButton(const GUIStatusSnapshot& s, const ComponentTerms& t) {
  // One known reason is enough to enable the button, even if another record is missing.
  if (t.proxyActive || t.routingActive || t.restoreNeeded) {
    return enabledWith(
        "Остановить DNS-Прокси и автоматическую маршрутизацию, отключить их автоматическое возобновление и "
        "восстановить DNS.");
  }
  // "Already stopped" needs all three records. After an action's reply DNSOK is false, so a
  // stopped proxy with idle routing gets the "incomplete state" tip below until a later pass reads
  // the DNS state.
  if (s.ProxyOK && s.AppOK && s.DNSOK) {
    return disabledWith("DNS-Прокси и автоматическая маршрутизация уже остановлены, DNS восстановлен.");
  }
  return disabledWith(
      "Не удалось получить полное состояние компонентов. Используйте «Проверить» и дождитесь обновления статусов.");
}

GUIButtonAvailability proxyStartButton(const GUIStatusSnapshot& s) {
  const ServiceDNSProxyStatus& p = s.ProxyStatus;
  if (!s.ProxyOK) return disabledWith(kProxyUnknownTip);
  // The DNS-proxy line tells the user what to do instead.
  if (p.BackupRecovery.Required) return disabledWith("");
  if (p.Starting) return disabledWith("Запуск DNS-Прокси уже выполняется.");
  if (p.Running) return disabledWith("DNS-Прокси уже работает.");
  // Reached only when the proxy is neither starting nor running: it is enabled and waiting for its
  // conditions. Starting it again would add nothing, while proxyStopButton stays enabled for this
  // state.
  if (p.Enabled) {
    return disabledWith(
        "DNS-Прокси уже включён и автоматически возобновится, когда необходимые условия снова будут доступны.");
  }
  return enabledWith("Включить и запустить DNS-Прокси через службу.");
}

GUIButtonAvailability proxyStopButton(const GUIStatusSnapshot& s, const ComponentTerms& t) {
  const ServiceDNSProxyStatus& p = s.ProxyStatus;
  if (!s.ProxyOK) return disabledWith(kProxyUnknownTip);
  // A leftover restore keeps the button enabled with the proxy already off, because stopping also
  // puts the original DNS servers back.
  if (p.Enabled || p.Running || p.Starting || t.restoreNeeded) {
    return enabledWith(
        "Остановить DNS-Прокси, отключить его автоматическое возобновление и восстановить исходные DNS-серверы.");
  }
  return disabledWith("DNS-Прокси уже остановлен, исходные DNS-серверы восстановлены.");
}

GUIButtonAvailability dnsRestoreButton(const GUIStatusSnapshot& s, const ComponentTerms& t) {
  const ServiceDNSProxyStatus& p = s.ProxyStatus;
  if (!s.ProxyOK) return disabledWith(kProxyUnknownTip);
  // Stopped already, it answers on only until the restore goes through: that is what is left.
  if (p.State == "kept_serving") {
    return enabledWith(
        "Повторить восстановление исходных DNS-серверов: остановка DNS-Прокси ждёт его, а до тех пор прокси "
        "отвечает без маршрутизации.");
  }
  // Must come before the restoreNeeded test: while the proxy works normally, Windows DNS points at
  // localhost and restoreNeeded is true, yet restoring then would take the queries away from a
  // running proxy.
  if (p.Running || p.Starting) {
    return disabledWith(
        "Сначала остановите DNS-Прокси; при остановке исходные DNS-серверы восстанавливаются автоматически.");
  }
  if (t.restoreNeeded) return enabledWith("Восстановить исходные DNS-серверы из резервной копии.");
  return disabledWith("Исходные DNS-серверы уже восстановлены.");
}

GUIButtonAvailability routingStartButton(const GUIStatusSnapshot& s) {
  const ServiceAppConnectionsResponse& a = s.AppStatus;
  if (!s.AppOK) return disabledWith(kRoutingUnknownTip);
  if (a.AutoRouteRunning) return disabledWith("Автоматическая маршрутизация уже работает.");
  // Enabled but not running: routing waits to resume, so start is refused here while
  // routingStopButton offers to cancel the wait.
  if (a.AutoRouteEnabled) {
    return disabledWith(
        "Автоматическая маршрутизация уже включена и автоматически возобновится после восстановления необходимых "
        "условий.");
  }
  return enabledWith("Включить и запустить автоматическую маршрутизацию приложений.");
}

GUIButtonAvailability routingStopButton(const GUIStatusSnapshot& s) {
  const ServiceAppConnectionsResponse& a = s.AppStatus;
  if (!s.AppOK) return disabledWith(kRoutingUnknownTip);
  if (a.AutoRouteEnabled || a.AutoRouteRunning) {
    return enabledWith("Остановить автоматическую маршрутизацию и отключить её автоматическое возобновление.");
  }
  return disabledWith("Автоматическая маршрутизация уже остановлена.");
}

}  // namespace

StatusLineView serviceStatusLine(const GUIStatusSnapshot& s) {
  const WindowsServiceInfo& info = s.ServiceInfo;
  // Tested first because state, start mode and PID describe an installed service only.
  if (!info.Installed) return {3, "Служба: " + serviceNotInstalledWords(info)};
  const std::string mode = localizedServiceStartMode(info.StartMode);
  if (stateRunning(info)) return {1, sformat("Служба: работает, запуск — %s, PID=%d", mode, info.ProcessId)};
  const std::string text = sformat("Служба: %s, запуск — %s", localizedServiceState(info.State), mode);
  // Level 2 marks a start or stop in progress; other states that are not running, such as
  // "Stopped" or "Paused", get 3.
  return {containsFold(info.State, "pending") ? 2 : 3, text};
}

StatusLineView serviceAPIStatusLine(const GUIStatusSnapshot& s) {
  if (s.APIOK) {
    return {1, sformat("API службы: доступен, PID=%d, работает %d с", s.APIStatus.PID, s.APIStatus.UptimeSeconds)};
  }
  // A silent API is level 0 only when Windows reports the service as running. With the service
  // down, silence is expected and gets 3.
  if (stateRunning(s.ServiceInfo)) return {0, "API службы: недоступен при работающей службе"};
  return {3, "API службы: недоступен"};
}

StatusLineView gatewayStatusLine(const GUIStatusSnapshot& s) {
  if (s.GatewayOK) return {1, "Шлюз VPN: доступен (" + s.Gateway + ")"};
  // An unreachable gateway matters only if the proxy or routing is enabled. When the API is down
  // both records are empty, so their flags are false and the neutral wording below is used.
  if (s.ProxyStatus.Enabled || s.AppStatus.AutoRouteEnabled) return {2, "Шлюз VPN: недоступен (" + s.Gateway + ")"};
  return {3, "Шлюз VPN: не проверен или не требуется (" + s.Gateway + ")"};
}

StatusLineView dnsStatusLine(const GUIStatusSnapshot& s) {
  if (s.DNSOK) {
    // The proxy and the Windows DNS disagree, or a restore is left over while the proxy is off.
    const bool mismatch = s.ProxyOK && s.ProxyStatus.Running != s.DNSStatus.SystemDNSLocalhost;
    // Catches what the mismatch test lets through: proxy off and Windows DNS no longer on
    // localhost agree with each other, but a pending restore still needs attention.
    const bool unfinishedRestore = s.DNSStatus.RestorePending && s.ProxyOK && !s.ProxyStatus.Running;
    return {mismatch || unfinishedRestore ? 2 : 1, dnsStatusDescription(s.DNSStatus)};
  }
  // The API answered but there is no DNS record, which is also the case for a snapshot whose DNS
  // state was dropped because of an action's reply.
  if (s.APIOK) return {2, "DNS: статус недоступен"};
  return {3, "DNS: API службы недоступен"};
}

StatusLineView dnsProxyStatusLine(const GUIStatusSnapshot& s) {
  if (!s.ProxyOK) return {3, "DNS-Прокси: быстрый статус временно не получен"};
  const ServiceDNSProxyStatus& p = s.ProxyStatus;
  // While starting, the counters give way to the current stage. The base text then opens each of
  // the answers below.
  std::string base =
      p.Starting
          ? "DNS-Прокси: запускается · этап: " + orNotSet(p.StartStage)
          : sformat(
                "DNS-Прокси: работает=%s, адрес=%s, ревизия=%d, правил=%d, запросов=%d, совпадений=%d, доменов в "
                "кэше=%d, маршрутов=%d",
                yesNo(p.Running), orNotSet(p.Listen), p.ConfigRevision, p.DomainRules, p.QueryCount, p.MatchCount,
                p.CachedDomains, p.ManagedRoutes);
  base += softEtherSuffix(p.SoftEtherProtection);
  // From here the first match wins. Starting comes first so that protection, IPv6 or a listener
  // that are not ready yet do not show as failures during a start.
  if (p.Starting) return {2, base};
  if (p.SoftEtherProtection.Required && !p.SoftEtherProtection.Active) return {0, base};
  if (p.IPv6Required && !p.IPv6Ready) {
    return {2, base + " · " +
                   (p.IPv6AutoEnableAllowed ? "IPv6 разрешён; " + orNotSet(p.LastError)
                                            : std::string("требуется разрешение на включение TCP/IPv6"))};
  }
  if (p.PortConflict) return {0, base + kPortConflictSuffix + p.PortConflictText};
  // Asked to stop, but kept answering because the Windows DNS could not be put back.
  if (p.State == "kept_serving") return {2, base + " · " + orNotSet(p.LastError)};
  // Has to follow the checks above: a running proxy with a port conflict, or one kept serving
  // after a failed stop, would otherwise be shown as level 1.
  if (p.Running) return {1, p.CompatibleMode ? base + kCompatibleModeSuffix : base};
  // Enabled yet neither starting nor running, with none of the causes above to explain it, hence
  // level 0 rather than the plain "off" below.
  if (p.Enabled) return {0, base + " · должен быть запущен"};
  return {3, base + " · выключен"};
}

StatusLineView appMonitorStatusLine(const GUIStatusSnapshot& s) {
  if (!s.AppOK) return {3, "Монитор приложений: API службы недоступен"};
  const ServiceAppConnectionsResponse& a = s.AppStatus;
  const std::string text = sformat(
      "Монитор приложений: включён=%s, авто=%s/работает=%s, приложений=%d, процессов=%d, соединений=%d, маршрутов=%d",
      yesNo(a.Enabled), yesNo(a.AutoRouteEnabled), yesNo(a.AutoRouteRunning), a.TrackedApps, a.MatchedProcesses,
      a.Count, a.ManagedRoutes);
  // Comes before the checks on Enabled, since a working monitor would otherwise hide routing that
  // should run and does not.
  if (a.AutoRouteEnabled && !a.AutoRouteRunning) return {0, text};
  // Apps are tracked but none of their processes was found: 3 tracked and 0 matched gives level 2.
  // With 0 tracked there is nothing to find, so the line goes on to level 1.
  if (a.Enabled && a.TrackedApps > 0 && a.MatchedProcesses == 0) return {2, text};
  if (a.Enabled || a.AutoRouteRunning) return {1, text};
  return {3, text + " · выключен"};
}

StatusLineView interfaceRightsStatusLine(const GUIStatusSnapshot& s, bool elevatedNow) {
  return {s.Elevated ? 1 : 3, elevatedNow ? "Интерфейс: права администратора" : "Интерфейс: обычные права"};
}

UpstreamLineView upstreamHealthLine(const GUIStatusSnapshot& s) {
  if (!s.ProxyOK) return {"Внешний DNS: статус временно не получен", "Внешний DNS: статус временно не получен", {}};
  const ServiceDNSProxyStatus& p = s.ProxyStatus;
  UpstreamLineView v;
  // A stopped proxy hides the health summary, but the tooltip below still carries the details of
  // whatever rows the record holds.
  v.text = p.Running ? dnsUpstreamHealthText(p.UpstreamHealth) : "Внешний DNS: прокси остановлен";
  v.toolTip = dnsUpstreamHealthDetails(p.UpstreamHealth);
  // The orange warning colour needs a running proxy: rows left in the record of a stopped one stay
  // grey.
  v.color = p.Running && upstreamTroubled(p.UpstreamHealth) ? RGB{165, 95, 0} : RGB{75, 75, 75};
  return v;
}

// Gives every component button the same state and tip and leaves proxyLine empty, so no
// replacement for the DNS-proxy line is offered.
ComponentButtonsView uniformComponentButtons(const GUIButtonAvailability& a) {
  return {.stopEverything = a,
          .proxyStart = a,
          .proxyStop = a,
          .dnsRestore = a,
          .windowsDNS = a,
          .routingStart = a,
          .routingStop = a,
          .proxyLine = {}};
}

ComponentButtonsView evaluateComponentActionButtons(bool busy, const GUIStatusSnapshot& s) {
  // Settles the cases where the records cannot or must not be acted on. When both hold, the busy
  // tip wins over the API one.
  if (busy || !s.APIOK) return uniformComponentButtons(disabledWith(busy ? kBusyButtonTip : kAPIDownTip));
  const ComponentTerms t = componentTerms(s);
  ComponentButtonsView v{.stopEverything = stopEverythingButton(s, t),
                         .proxyStart = proxyStartButton(s),
                         .proxyStop = proxyStopButton(s, t),
                         .dnsRestore = dnsRestoreButton(s, t),
                         .windowsDNS = enabledWith("Показать текущие DNS-серверы Windows."),
                         .routingStart = routingStartButton(s),
                         .routingStop = routingStopButton(s),
                         .proxyLine = {}};
  // proxyLine is filled only here. It goes with the empty tip in proxyStartButton: the button is
  // disabled without a reason and this line names the step to take.
  if (s.ProxyOK && s.ProxyStatus.BackupRecovery.Required) {
    v.proxyLine = StatusLineView{2, "DNS-Прокси: требуется проверка резервной копии DNS — нажмите «Проверить»"};
  }
  return v;
}

ServiceButtonsView evaluateServiceButtons(bool busy, const GUIStatusSnapshot& s, bool logExists) {
  const WindowsServiceInfo& info = s.ServiceInfo;
  // Trimmed and lowercased once, so the plain comparisons below hold whatever the case or outer
  // spaces of the reported state.
  const std::string state = toLower(trimSpace(info.State));
  const bool pending = state.find("pending") != std::string::npos;
  const bool runningOrPaused = state == "running" || state == "paused";
  // A list of states that allow a start, not "anything but running": an empty or unfamiliar state
  // leaves the start button disabled.
  const bool startable = state == "stopped" || state == "installed" || state == "unknown" || state == "scqueryerror";
  const bool startDisabled = equalFold(trimSpace(info.StartMode), "disabled");

  ServiceButtonsView v;
  v.refresh = true;
  // Goes by the Windows state, not by APIOK, so the API can still be queried when the service runs
  // but its API did not answer the pass.
  v.api = info.Installed && state == "running";
  v.dns = s.APIOK;
  v.recovery = s.APIOK;
  // A log file may outlive the service, so its existence alone is enough.
  v.log = info.Installed || logExists;
  // The five buttons that change the service are blocked during a task. The viewing flags set
  // above keep their values.
  if (busy) {
    v.install = v.uninstall = v.start = v.stop = v.file = disabledWith(kBusyButtonTip);
    return v;
  }
  // Set before the pending check, which leaves it alone: an installed service in "StopPending"
  // says "already installed" here and "wait" on the other four.
  v.install = info.Installed ? disabledWith("Windows-служба уже установлена.")
                             : enabledWith("Установить Windows-службу из текущего EXE-файла.");
  if (pending) {
    v.uninstall = v.start = v.stop = v.file = disabledWith(kServicePendingTip);
    return v;
  }
  if (!info.Installed) {
    v.uninstall = v.start = v.stop = v.file = disabledWith(kServiceMissingTip);
    return v;
  }
  v.uninstall = enabledWith("Остановить и удалить Windows-службу.");
  // Checked before the start mode, so a service that runs with its start mode disabled is reported
  // as already started.
  if (runningOrPaused) {
    v.start = disabledWith("Windows-служба уже запущена.");
  } else if (startDisabled) {
    v.start = disabledWith("Запуск Windows-службы отключён. Сначала измените тип запуска службы.");
  } else if (startable) {
    v.start = enabledWith("Запустить Windows-службу.");
  } else {
    v.start = disabledWith("Состояние Windows-службы пока не позволяет выполнить запуск.");
  }
  v.stop =
      runningOrPaused ? enabledWith("Остановить Windows-службу.") : disabledWith("Windows-служба уже остановлена.");
  v.file = s.ServiceFile.UpdateNeeded
               ? enabledWith("Обновить файл Windows-службы и перезапустить её при необходимости.")
               : disabledWith("Файл Windows-службы уже соответствует текущей версии программы.");
  return v;
}

// Builds the whole view anew on each call. Lines are stored by their index constants, so adding
// one means filling its slot here too.
GUIStatusView viewGUIStatus(const GUIStatusSnapshot& s, const GUIStatusViewInputs& in) {
  GUIStatusView v;
  v.lines[kServiceLine] = serviceStatusLine(s);
  v.lines[kServiceAPILine] = serviceAPIStatusLine(s);
  v.lines[kInterfaceRightsLine] = interfaceRightsStatusLine(s, in.elevated);
  v.lines[kGatewayLine] = gatewayStatusLine(s);
  v.lines[kDNSLine] = dnsStatusLine(s);
  v.lines[kDNSProxyLine] = dnsProxyStatusLine(s);
  v.lines[kAppMonitorLine] = appMonitorStatusLine(s);
  v.upstream = upstreamHealthLine(s);

  const WindowsServiceInfo& info = s.ServiceInfo;
  v.serviceWindows = info.Installed
                         ? sformat("Служба Windows: %s, запуск — %s, PID=%d", localizedServiceState(info.State),
                                   localizedServiceStartMode(info.StartMode), info.ProcessId)
                         : "Служба Windows: " + serviceNotInstalledWords(info);
  v.serviceAPI = s.APIOK ? sformat("API службы: доступен, сборка=%s, PID=%d, работает %d с", s.APIStatus.Build,
                                   s.APIStatus.PID, s.APIStatus.UptimeSeconds)
                         : "API службы: недоступен";
  const ServiceFileStatus& file = s.ServiceFile;
  // When an update is needed, all three builds are named, so the user can see which of the
  // interface, the file and the answering API differ.
  v.serviceFile = file.UpdateNeeded ? sformat("Файл службы: ТРЕБУЕТСЯ ОБНОВЛЕНИЕ, интерфейс=%s, файл=%s, API=%s",
                                              file.CurrentBuild, file.ServiceFileBuild, file.ServiceAPIBuild)
                                    : sformat("Файл службы: актуален, сборка=%s", file.CurrentBuild);
  v.serviceDNSState = s.DNSOK ? dnsStatusDescription(s.DNSStatus) : "Состояние DNS: API службы недоступен";
  v.serviceProxy = s.ProxyOK ? proxyDetails(s.ProxyStatus) : "DNS-Прокси: API службы недоступен";
  // Left at its default without a proxy record: an empty upstream list would otherwise read as
  // "determined at start".
  if (s.ProxyOK) v.otherDomains = otherDomainsText(s.ProxyStatus);

  // Both evaluators get the same busy flag, so a running task blocks service and component actions
  // together.
  v.serviceButtons = evaluateServiceButtons(in.busy, s, in.logExists);
  v.componentButtons = evaluateComponentActionButtons(in.busy, s);
  return v;
}

}  // namespace vk
