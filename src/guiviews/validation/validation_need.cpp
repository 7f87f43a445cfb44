/*
 * Turns settings, service state and status answers into a verdict: the reasons to ask the user for
 * a control check, with flags for the kind of repair. One builder serves the start-up, the other
 * each snapshot during operation. Both add their texts through addReason, so repeated reasons
 * collapse and Required follows. The runtime builder first passes the recovery errors through two
 * filters, which drop what the same snapshot shows to be settled.
 */
#include "guiviews/validation/validation_need.h"

#include <algorithm>
#include <utility>

#include "base/text.h"
#include "guiviews/diagnostics/diagnostics_report_text.h"
#include "systemdns/dns_ipv6_permission.h"

namespace vk {
namespace {

constexpr std::string_view kAutoRouteStartFailure = "failed to start App Auto-route worker";
constexpr std::string_view kAutoRouteStartFailureWords = "не удалось запустить автоматическую маршрутизацию";

}  // namespace

void StartupValidationNeed::addReason(std::string_view text) {
  const std::string_view trimmed = trimSpace(text);
  if (trimmed.empty()) return;
  for (const std::string& reason : Reasons) {
    // The first spelling stays; a later one that differs only in case is dropped.
    if (equalFold(reason, trimmed)) return;
  }
  Reasons.emplace_back(trimmed);
  Required = true;
}

std::string runtimeValidationSignature(const StartupValidationNeed& need) {
  // Sorts a copy, so the need keeps its own order of reasons.
  std::vector<std::string> reasons = need.Reasons;
  std::sort(reasons.begin(), reasons.end());
  // The length is given because a view of the bare literal would end at the NUL and be empty.
  // Without a separator, "a", "bc" and "ab", "c" would give the same signature.
  return join(reasons, std::string_view("\0", 1));
}

bool isServiceRunning(const WindowsServiceInfo& info) { return info.Installed && equalFold(info.State, "Running"); }

bool isCompleteStatusSnapshot(const GUIStatusSnapshot& snapshot) {
  return snapshot.APIOK && snapshot.RecoveryOK && snapshot.ProxyOK && snapshot.AppOK && !snapshot.ProxyStatus.Starting;
}

bool isAutoRouteStartFailure(std::string_view text) {
  const std::string_view trimmed = trimSpace(text);
  // Case counts here, unlike in addReason: the raw text in capitals does not match.
  return trimmed == kAutoRouteStartFailure || trimmed == kAutoRouteStartFailureWords;
}

ServiceRecoveryStatus recoveryWithCurrentIPv6Permission(ServiceRecoveryStatus recovery,
                                                        const ServiceDNSProxyStatus& proxy) {
  recovery.Errors = errorsWithCurrentIPv6Permission(recovery.Errors, {.autoEnableAllowed = proxy.IPv6AutoEnableAllowed,
                                                                      .listenMode = proxy.ListenMode,
                                                                      .portConflict = proxy.PortConflict});
  return recovery;
}

ServiceRecoveryStatus recoveryWithCurrentAutoRouteState(ServiceRecoveryStatus recovery,
                                                        const GUIStatusSnapshot& snapshot) {
  const ServiceAppConnectionsResponse& apps = snapshot.AppStatus;
  // Switched on but not running is unsettled; without an answer about the applications the two
  // flags prove nothing.
  const bool settled = snapshot.AppOK && (apps.AutoRouteRunning || !apps.AutoRouteEnabled);
  if (!snapshot.APIOK || !(settled || !snapshot.GatewayOK)) return recovery;
  std::erase_if(recovery.Errors, [](const std::string& e) { return isAutoRouteStartFailure(e); });
  // A record whose only error was the start failure now reads as OK.
  recovery.OK = recovery.Errors.empty();
  return recovery;
}

StartupValidationNeed evaluateStartupValidationNeed(const GUISettings& settings, bool apiOK, bool recoveryOK,
                                                    const WindowsServiceInfo& info, const ServiceFileStatus& file,
                                                    const ServiceRecoveryStatus& recovery) {
  StartupValidationNeed need;
  const std::int64_t revision = settings.ValidationRevision;
  // 0 means never confirmed; -3 is below the current 1 and asks for a repeat; 1 and above add no
  // reason.
  if (revision == 0) {
    need.addReason("Контрольная настройка этого компьютера ещё не была подтверждена.");
  } else if (revision < kCurrentValidationRevision) {
    need.addReason("После важных изменений программы требуется повторная контрольная проверка.");
  }

  if (!info.Installed) {
    need.ServiceRepair = true;
    // A service that vanished after a confirmed check is a repair, not a first setup.
    need.FirstSetup = revision == 0;
    need.addReason("Windows-служба Vardelkin не установлена.");
  } else {
    const std::string state = toLower(trimSpace(info.State));
    // "StartPending" matches once in lower case. A service in transition adds no reason, even
    // while its API is silent.
    const bool pending = state.find("pending") != std::string::npos;
    if (state != "running" && !pending) {
      need.ServiceRepair = true;
      need.addReason("Windows-служба Vardelkin не запущена.");
    } else if (state == "running" && !apiOK) {
      need.ServiceRepair = true;
      need.addReason("Работающая служба не отвечает через локальный API.");
    }
  }

  if (apiOK && recoveryOK && !recovery.OK) {
    for (const std::string& error : recoveryErrorsRequiringUser(recovery)) {
      // The start failure is left to the runtime verdict, which can compare it with the routing
      // state of a snapshot.
      if (!isAutoRouteStartFailure(error)) need.addReason(error);
    }
  }

  // An outdated service file alone does not hold up a confirmed installation: the service
  // file offer takes care of it.
  if (info.Installed && file.UpdateNeeded && (revision <= 0 || !file.ServiceFileExists || need.Required)) {
    // This has to stay the last step, because the condition reads Required as "something else was
    // found".
    need.ServiceRepair = true;
    need.ServiceUpdate = true;
    need.addReason("Файл Windows-службы отличается от текущей версии программы.");
  }
  return need;
}

StartupValidationNeed evaluateRuntimeValidationNeed(int silentPolls, const GUIStatusSnapshot& snapshot) {
  StartupValidationNeed need;
  // Set even when no reason follows: it marks where the verdict comes from, not that a check is
  // needed.
  need.Runtime = true;
  const ServiceDNSProxyStatus& proxy = snapshot.ProxyStatus;
  const ServiceAppConnectionsResponse& apps = snapshot.AppStatus;

  if (snapshot.RecoveryOK && !snapshot.RecoveryStatus.OK && !proxy.Starting) {
    const ServiceRecoveryStatus recovery =
        recoveryWithCurrentAutoRouteState(recoveryWithCurrentIPv6Permission(snapshot.RecoveryStatus, proxy), snapshot);
    for (const std::string& error : recoveryErrorsRequiringUser(recovery)) need.addReason(error);
  }

  if (snapshot.APIOK && snapshot.AppOK && snapshot.GatewayOK && !proxy.Starting && apps.AutoRouteEnabled &&
      !apps.AutoRouteRunning) {
    // Recovery may report the same failure; the wording is equal to its translated text, so
    // addReason lists it once.
    need.addReason(kAutoRouteStartFailureWords);
  }

  if (isServiceRunning(snapshot.ServiceInfo) && !snapshot.APIOK && silentPolls >= 3) {
    need.ServiceRepair = true;
    need.addReason("Windows-служба работает, но локальный API не отвечает более 20 секунд.");
  }

  if (snapshot.ProxyOK && proxy.BackupRecovery.Required) {
    // Either text may be blank, since addReason ignores blank ones.
    need.addReason(proxy.BackupRecovery.Message);
    need.addReason(proxy.BackupRecovery.BlockReason);
  }

  if (snapshot.ProxyOK && proxy.Enabled && !proxy.Running && !proxy.Starting && snapshot.GatewayOK) {
    if (proxy.PortConflict) {
      const std::string_view text = trimSpace(proxy.PortConflictText);
      need.addReason("UDP-порт 53 занят другим процессом: " + std::string(text.empty() ? "не задан" : text));
    }
    // The proxy switches TCP/IPv6 on by itself on its next start: nothing for the user yet.
    if (proxy.IPv6AutoEnableAllowed && proxy.IPv6Required && !proxy.IPv6Ready && proxy.ListenMode == "ipv6-required" &&
        !proxy.PortConflict) {
      // Leaving here also skips LastError, so a bind error from the refused start is not shown. A
      // port conflict prevents this exit, as enabling TCP/IPv6 would not free the port.
      return need;
    }
    if (proxy.IPv6Required && !proxy.IPv6Ready && !proxy.IPv6AutoEnableAllowed) {
      need.addReason("Для совместимого запуска DNS-прокси требуется включить TCP/IPv6 на используемых интерфейсах.");
    }
    const std::string_view lastError = trimSpace(proxy.LastError);
    // An error about an unavailable gateway is no reason for a check; other texts are translated
    // first, so they can match a reason already listed.
    if (!lastError.empty() && !isGatewayUnavailableText(lastError)) need.addReason(localizeRecoveryError(lastError));
  }
  return need;
}

}  // namespace vk
