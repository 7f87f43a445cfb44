// The DNS backup recovery dialog as a description: the verdict, the current Windows settings
// and, when they can be adopted, the button that confirms them. Each toolkit renders it through
// its prompts; the recovery client runs it on the GUI thread.
#pragma once

#include "guiviews/dns/dns_backup_recovery_client.h"
#include "guiviews/framework/ui_prompts.h"

namespace vk {

inline constexpr const char* kDNSBackupRecoveryDialogTitle = "Восстановление резервной копии DNS";
inline constexpr const char* kDNSBackupRecoveryHeading = "Проверьте исходные настройки DNS";
inline constexpr const char* kDNSBackupRecoveryAcceptText = "Принять текущие настройки";
inline constexpr const char* kDNSBackupRecoveryCancelText = "Отмена";
// The buttons' actions: what the dialog answers when each closes it.
inline constexpr const char* kDNSBackupRecoveryAccept = "acceptCurrentDNS";
inline constexpr const char* kDNSBackupRecoveryCancel = "cancel";

UINode dnsBackupRecoveryDialogDescription(const DNSBackupRecoveryStatus& status);

// True only when the accept button closed the dialog (Esc, the close box and Enter cancel). A
// dialog that cannot be built is logged and accepts nothing.
bool showDNSBackupRecoveryDialog(UIPrompts& prompts, const DNSBackupRecoveryStatus& status);

// The dialog as the recovery client takes it.
ShowDNSBackupRecoveryDialogFn dnsBackupRecoveryDialogOf(UIPrompts& prompts);

}  // namespace vk
