/*
 * Asks the user before a risky VPN driver is used and records a Yes in the configuration. The
 * consent step first looks for a consent still in force, then shows the warning, and only after a
 * Yes computes the fingerprint and fills in the configuration. Saving that configuration is left
 * to the caller.
 */
#include "dnsproxy/vpn_driver_consent_gui.h"

#include "base/text.h"
#include "core/app_log.h"

namespace vk {

std::string riskyVPNDriverDialogText(const VPNDriverRiskStatus& s) {
  // A blank path skips the file name, so the driver line goes through textOrUnset like the other
  // missing values.
  const std::string file = trimSpace(s.Path).empty() ? std::string() : vpnDriverFileName(s);
  const std::vector<std::string> lines = {
      "Для интерфейса выбранного VPN-шлюза обнаружен драйвер Neo6:",
      "",
      "Шлюз: " + textOrUnset(s.Gateway),
      "Интерфейс: " + textOrUnset(s.GatewayInterfaceAlias),
      "Драйвер: " + textOrUnset(file),
      "Версия: " + textOrUnset(s.FileVersion),
      "Состояние: " + textOrUnset(s.State),
      "",
      "Именно эта версия драйвера зафиксирована в аварийном стеке Windows (Neo6_x64_VPN.sys). Новейшая версия "
      "приложения SoftEther VPN Client также может содержать этот драйвер, поэтому переустановка клиента сама по себе "
      "не обязательно устранит риск.",
      "",
      "Драйвер не обрабатывает отказ закрепления пользовательской памяти, поэтому интенсивный трафик через VPN может "
      "снова вызвать синий экран.",
      "",
      "При продолжении Vardelkin включит защитный режим: увеличит рабочий набор служебного процесса SoftEther, "
      "ограничит параллельность DNS и замедлит фоновую сверку доменов. Это снижает вероятность сбоя, но не исправляет "
      "ошибку внутри драйвера полностью.",
      "",
      "Разрешение будет сохранено для этого компьютера и драйвера. После перезагрузки и обновления Vardelkin повторное "
      "подтверждение не требуется. Замена драйвера или VPN-адаптера потребует новой проверки.",
      "",
      "Включить защитный режим и продолжить?",
  };
  return join(lines, "\r\n");
}

bool confirmRiskyVPNDriver(RiskyDriverDialogs& dialogs, const VPNDriverRiskStatus& status) {
  if (!status.Risky) return true;
  return dialogs.askYesNo(kRiskyDriverDialogTitle, riskyVPNDriverDialogText(status));
}

bool ensureRiskyVPNDriverConsent(RiskyDriverDialogs& dialogs, const vpnDriverConsentStore& store, VeskConfig* config,
                                 const VPNDriverRiskStatus& status) {
  // Without a configuration there is nowhere to keep an answer, so a null pointer lets the start
  // go on unasked.
  if (config == nullptr || !status.Risky) return true;
  if (riskyVPNDriverConsentMatches(store, *config, status)) {
    logf("Ранее выданное подтверждение риска VPN-драйвера действительно: %s %s", vpnDriverFileName(status),
         status.FileVersion);
    return true;
  }
  if (!confirmRiskyVPNDriver(dialogs, status)) return false;
  // The fingerprint comes before the first change to the configuration: an empty one ends in an
  // error box with both fields as they were.
  const std::string fingerprint = store.fingerprint(status);
  if (fingerprint.empty()) {
    dialogs.showError(kConsentNotSavedTitle, kConsentNotSavedText);
    return false;
  }
  // Both fields go together, because a configuration consent counts only with the flag set and the
  // text matching.
  config->AllowRiskyVPNDriver = true;
  config->RiskyVPNDriverConsent = fingerprint;
  return true;
}

}  // namespace vk
