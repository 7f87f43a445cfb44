// The GUI's side of the DNS backup recovery: it asks the service for the verdict, shows it in a
// dialog when the user must decide, and sends the confirmation with the verdict's token, so
// that the service adopts exactly what was shown. It runs in a background task; only the dialog
// runs on the GUI thread, and the task waits for it. The dialog itself is the widget layer's: it
// comes in as a function that shows the verdict and says whether the user accepted.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/json.h"
#include "base/result.h"
#include "core/service_api_client.h"
#include "guiviews/framework/ui_dispatch.h"
#include "platform/http_client.h"
#include "systemdns/dns_backup_recovery.h"

namespace vk {

inline constexpr std::chrono::seconds kDNSBackupRecoveryRequestTimeout{10};

// Runs on the GUI thread and waits for the user: true only when the accept button closed it.
// It may throw when the dialog cannot be made; that counts as not accepted.
using ShowDNSBackupRecoveryDialogFn = std::function<bool(const DNSBackupRecoveryStatus& status)>;

// No error when nothing is due or the adoption succeeded; otherwise the text for the caller's
// status line. The dialog runs through dispatch's runOnUISync. baseURL is the service API's
// fixed address; tests point it at a server of their own.
Status recoverDNSBackupFromGUI(GUIDispatch& dispatch, platform::HTTPClient& http,
                               const ShowDNSBackupRecoveryDialogFn& showDNSBackupRecoveryDialog,
                               const std::string& baseURL = serviceAPIBaseURL());

// The dialog's body, lines ended by CR LF.
std::string dnsBackupRecoveryText(const DNSBackupRecoveryStatus& status);

}  // namespace vk
