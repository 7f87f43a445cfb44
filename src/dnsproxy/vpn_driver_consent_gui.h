// The GUI's side of the risky-driver consent: the warning dialog and the consent step of the
// start and check tasks. The message boxes go through an interface the GUI fills in (on its
// thread, owned by the main window, waiting for the answer).
#pragma once

#include <string>

#include "core/config.h"
#include "dnsproxy/vpn_driver_consent.h"
#include "dnsproxy/vpn_driver_risk.h"

namespace vk {

class RiskyDriverDialogs {
 public:
  virtual ~RiskyDriverDialogs() = default;
  // Yes and No, the error icon, No as the default button; true only for Yes.
  virtual bool askYesNo(const std::string& title, const std::string& text) = 0;
  // An OK button and the error icon.
  virtual void showError(const std::string& title, const std::string& text) = 0;
};

inline constexpr const char* kRiskyDriverDialogTitle = "Опасный VPN-драйвер";
inline constexpr const char* kConsentNotSavedTitle = "Подтверждение не сохранено";
inline constexpr const char* kConsentNotSavedText =
    "Не удалось прочитать идентификатор адаптера или файл драйвера. Запуск отменён; повторите проверку с правами "
    "администратора.";

// The dialog's text, lines joined with CR LF.
std::string riskyVPNDriverDialogText(const VPNDriverRiskStatus& status);

// True without a dialog for a driver that is not risky.
bool confirmRiskyVPNDriver(RiskyDriverDialogs& dialogs, const VPNDriverRiskStatus& status);

// Whether the start may go on. A new consent is written into the configuration (which the
// caller then saves and posts); a consent that cannot be fingerprinted cancels the start.
bool ensureRiskyVPNDriverConsent(RiskyDriverDialogs& dialogs, const vpnDriverConsentStore& store, VeskConfig* config,
                                 const VPNDriverRiskStatus& status);

}  // namespace vk
