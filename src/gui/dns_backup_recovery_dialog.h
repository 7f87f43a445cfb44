// The DNS backup recovery dialog: the verdict, the current Windows settings and, when they can be
// adopted, the button that confirms them. The recovery client runs it on the GUI thread.
#pragma once

#include <atomic>

#include "guiviews/dns_backup_recovery_client.h"

class QWidget;

namespace vk::gui {

class GUIShell;

inline constexpr const char* kDNSBackupRecoveryDialogTitle = "Восстановление резервной копии DNS";
inline constexpr const char* kDNSBackupRecoveryHeading = "Проверьте исходные настройки DNS";
inline constexpr const char* kDNSBackupRecoveryAcceptText = "Принять текущие настройки";
inline constexpr const char* kDNSBackupRecoveryCancelText = "Отмена";

// Modal and owned by the main window; true only when the accept button closed it (Esc and the
// close box cancel). Without a main window, or once the GUI exits, nothing is shown and nothing
// is accepted.
bool showDNSBackupRecoveryDialog(QWidget* mainWindow, const std::atomic<bool>& guiExiting,
                                 const DNSBackupRecoveryStatus& status);

// The dialog as the recovery client takes it, over the shell's main window and exit flag as
// they are when it is shown.
ShowDNSBackupRecoveryDialogFn dnsBackupRecoveryDialogOf(GUIShell& shell);

}  // namespace vk::gui
