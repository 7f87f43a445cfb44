/*
 * Turns one status snapshot into an ordered list of what is off or broken, and that list into the
 * state and tooltip of the start button. Both public evaluations go through simpleReasons, which
 * collects setup, service, proxy and application reasons in that order; they differ only in
 * switchedOff, true for the start decision and false for the fault list. Every text passes through
 * appendSimpleStartReason, so helpers may hand over an empty string to mean "no reason". Nothing
 * is kept between calls, so the result depends on the arguments alone.
 */
#include "guiviews/simple_mode/simple_mode_availability.h"

#include <algorithm>
#include <cstddef>

#include "base/format.h"
#include "base/text.h"
#include "guiviews/status/gui_status_view.h"

namespace vk {
namespace {

constexpr std::size_t kShownSimpleReasons = 3;

// The trimmed lower-case form serves both the exact test for "running" and the substring test for
// "pending", so " RUNNING " and "StartPending" are both recognised.
std::string simpleServiceStateWord(const GUIStatusSnapshot& s) { return toLower(trimSpace(s.ServiceInfo.State)); }

// At most one reason about the Windows service and its API, the first that holds.
std::string simpleServiceReason(const GUIStatusSnapshot& s) {
  // Installed is tested before the state, so a missing service with an empty state is reported as
  // not installed rather than as unknown.
  if (!s.ServiceInfo.Installed) return "Windows-служба не установлена";
  const std::string state = simpleServiceStateWord(s);
  if (state.empty()) return "состояние Windows-службы неизвестно";
  if (state != "running") return "Windows-служба не запущена";
  if (!s.APIOK) return "работающая служба не отвечает через локальный API";
  return {};
}

// A start that failed and was undone also leaves the proxy switched off, but no stop of the user
// did: its error stays until the next start or stop.
bool failedDNSProxyStart(const ServiceDNSProxyStatus& p) {
  // A proxy in the "kept_serving" state is not counted as a failed start even with an error text,
  // and an error made of blanks counts as no error.
  return !p.Running && !p.Starting && p.State != "kept_serving" && !trimSpace(p.LastError).empty();
}

// switchedOff: also the components the user has switched off, which a start switches on but
// which are no fault.
void addSimpleProxyReasons(std::vector<std::string>& reasons, const GUIStatusSnapshot& s, bool switchedOff) {
  if (!s.ProxyOK) {
    reasons = appendSimpleStartReason(std::move(reasons), "состояние DNS-Прокси не получено");
    return;
  }
  const ServiceDNSProxyStatus& p = s.ProxyStatus;
  const auto add = [&reasons](std::string_view text) { reasons = appendSimpleStartReason(std::move(reasons), text); };
  // Tested before Enabled because a failed start can leave the proxy switched off. Otherwise the
  // failure would read as a plain "switched off", and with switchedOff false it would vanish from
  // the fault list.
  if (failedDNSProxyStart(p)) {
    add("запуск DNS-Прокси не завершён: " + p.LastError);
  } else if (!p.Enabled) {
    if (switchedOff) add("DNS-Прокси выключен");
  } else if (!p.Running) {
    add("DNS-Прокси не работает");
  }
  // These checks stand outside the chain above, so a proxy that is off or stopped can still add a
  // port, IPv6 or protection reason.
  if (p.PortConflict) add("UDP-порт 53 занят другим процессом");
  if (p.IPv6Required && !p.IPv6Ready) add("на нужном интерфейсе отключена поддержка TCP/IPv6");
  if (p.SoftEtherProtection.Required && !p.SoftEtherProtection.Active) {
    add("не включён защитный режим для обнаруженного драйвера SoftEther");
  }
  // Windows DNS is judged only while the proxy runs; with a stopped proxy, DNS pointing elsewhere
  // adds no reason.
  if (p.Running) {
    if (!s.DNSOK) {
      add("состояние DNS Windows не получено");
    } else if (!s.DNSStatus.SystemDNSLocalhost) {
      add("DNS Windows не направлен на локальный DNS-Прокси");
    }
  }
}

void addSimpleAppReasons(std::vector<std::string>& reasons, const GUIStatusSnapshot& s, bool switchedOff) {
  const auto add = [&reasons](std::string_view text) { reasons = appendSimpleStartReason(std::move(reasons), text); };
  if (!s.AppOK) {
    add("состояние мониторинга приложений не получено");
    return;
  }
  const ServiceAppConnectionsResponse& a = s.AppStatus;
  if (!a.Enabled && switchedOff) add("мониторинг приложений выключен");
  if (!a.AutoRouteEnabled) {
    // Disabled routing ends the chain here even when switchedOff is false, so it is never also
    // reported as not working.
    if (switchedOff) add("автоматическая маршрутизация выключена");
  } else if (!a.AutoRouteRunning) {
    add("автоматическая маршрутизация не работает");
  }
}

std::vector<std::string> simpleReasons(const GUISettings& settings, const GUIStatusSnapshot& s, bool switchedOff) {
  std::vector<std::string> reasons;
  if (settings.ValidationRevision <= 0) {
    reasons = appendSimpleStartReason(std::move(reasons), "контрольная настройка этого компьютера ещё не завершена");
  }
  reasons = appendSimpleStartReason(std::move(reasons), simpleServiceReason(s));
  // Without an API answer the proxy and application parts are skipped, so one silent service does
  // not also produce "not received" reasons for each of them.
  if (s.APIOK) {
    addSimpleProxyReasons(reasons, s, switchedOff);
    addSimpleAppReasons(reasons, s, switchedOff);
  }
  return reasons;
}

SimpleStartAvailability simpleStartOff(std::string toolTip) {
  return SimpleStartAvailability{.Enabled = false, .Reasons = {}, .ToolTip = std::move(toolTip)};
}

}  // namespace

std::vector<std::string> appendSimpleStartReason(std::vector<std::string> list, std::string_view text) {
  const std::string_view reason = trimSpace(text);
  if (reason.empty()) return list;
  // The first spelling stays in the list; a later text differing only in letter case is dropped.
  const bool present =
      std::any_of(list.begin(), list.end(), [reason](const std::string& r) { return equalFold(r, reason); });
  if (!present) list.emplace_back(reason);
  return list;
}

std::string shortSimpleStartReasons(const std::vector<std::string>& reasons) {
  if (reasons.size() <= kShownSimpleReasons) return join(reasons, "; ");
  // Taking three elements is valid here because the size check above has already returned for
  // shorter lists. With 8 reasons, three are shown and the suffix counts 5.
  const std::vector<std::string> shown(reasons.begin(), reasons.begin() + kShownSimpleReasons);
  return join(shown, "; ") + sformat("; и ещё: %d", reasons.size() - kShownSimpleReasons);
}

SimpleStartAvailability evaluateSimpleStartAvailability(const GUISettings& settings, bool busy,
                                                        const GUIStatusSnapshot& s) {
  if (busy) return simpleStartOff(kBusyButtonTip);
  // Starting is read only when ProxyOK is set, so a leftover flag in a failed reply cannot block
  // the button.
  if (simpleServiceStateWord(s).find("pending") != std::string::npos || (s.ProxyOK && s.ProxyStatus.Starting)) {
    return simpleStartOff("Запуск или остановка компонентов уже выполняется. Дождитесь обновления состояния.");
  }

  std::vector<std::string> reasons = simpleReasons(settings, s, true);
  if (!reasons.empty()) {
    // The gateway matters only when there is something to start. With no reasons, a lost gateway
    // still leads to the "already done" texts below.
    if (!s.GatewayOK) {
      const bool resumesItself = (s.AppOK && s.AppStatus.AutoRouteEnabled) || (s.ProxyOK && s.ProxyStatus.Enabled);
      return simpleStartOff(resumesItself ? "VPN-шлюз недоступен. Повторный запуск не требуется: служба автоматически "
                                            "возобновит DNS-Прокси и маршрутизацию после подключения VPN."
                                          : "Сначала подключите VPN. Кнопка «Запустить» станет доступна после "
                                            "появления VPN-шлюза.");
    }
    // The tooltip has to be built before the next line moves the list away.
    std::string toolTip = "Требуется запуск или исправление: " + shortSimpleStartReasons(reasons) + ".";
    return SimpleStartAvailability{.Enabled = true, .Reasons = std::move(reasons), .ToolTip = std::move(toolTip)};
  }
  if (s.ServiceFile.UpdateNeeded) {
    return simpleStartOff(
        "Основные компоненты уже работают. Файл Windows-службы обновляется отдельным предложением и не требует "
        "повторного запуска всей настройки.");
  }
  return simpleStartOff(
      "Запуск уже выполнен: служба, DNS-Прокси и автоматическая маршрутизация работают. Для контроля используйте "
      "кнопку «Проверить».");
}

std::vector<std::string> simpleFaultReasons(const GUISettings& settings, const GUIStatusSnapshot& s) {
  return simpleReasons(settings, s, false);
}

}  // namespace vk
