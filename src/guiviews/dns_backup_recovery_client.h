// The GUI's side of the DNS backup recovery: it asks the service for the verdict, shows it in a
// dialog when the user must decide, and sends the confirmation with the verdict's token, so
// that the service adopts exactly what was shown. The dialog itself is the GUI's: it comes in
// as a function that shows the verdict and says whether the user accepted.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"
#include "platform/http_client.h"
#include "systemdns/dns_backup_recovery.h"

namespace vk {

inline constexpr std::chrono::seconds kDNSBackupRecoveryRequestTimeout{10};

// Runs on the GUI thread and waits for the user: true only when the accept button closed it.
using ShowDNSBackupRecoveryDialogFn = std::function<bool(const DNSBackupRecoveryStatus& status)>;

// The reply of GET /dns/backup/recovery; unknown keys are ignored.
Result<DNSBackupRecoveryStatus> decodeDNSBackupRecoveryStatus(const JSON& value);

// No error when nothing is due or the adoption succeeded; otherwise the text for the caller's
// status line.
Status recoverDNSBackupFromGUI(platform::HTTPClient& http, const ShowDNSBackupRecoveryDialogFn& showDialog,
                               const std::string& baseURL);

// The dialog's body, lines ended by CR LF.
std::string dnsBackupRecoveryText(const DNSBackupRecoveryStatus& status);

}  // namespace vk
