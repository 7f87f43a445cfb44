/*
 * Builds the recovery dialog from a verdict, runs it through the toolkit's prompts and reduces the
 * answer to accepted or not. The adapter at the end binds the prompts, giving the recovery client
 * a function that needs only the verdict.
 */
#include "guiviews/dns/dns_backup_recovery_dialog.h"

#include "core/app_log.h"

namespace vk {

UINode dnsBackupRecoveryDialogDescription(const DNSBackupRecoveryStatus& status) {
  UINode accept = uiButton(kDNSBackupRecoveryAcceptText).on(kDNSBackupRecoveryAccept);
  // A blocked verdict keeps the button visible but disabled, so cancelling is what remains.
  accept.enabled = status.CanAdopt;
  UINode dialog =
      uiDialog(kDNSBackupRecoveryDialogTitle, {.width = 640, .height = 440, .minWidth = 580, .minHeight = 350}, 10);
  dialog.children = {
      uiLabel(kDNSBackupRecoveryHeading).boldAt(11),
      uiReportBox(dnsBackupRecoveryText(status)).stretchBy(1),
      // A stray Enter must not adopt: it presses the cancel button.
      uiRow(8, {uiSpacer(), std::move(accept),
                uiButton(kDNSBackupRecoveryCancelText).on(kDNSBackupRecoveryCancel).byDefault()})
          .noTrailingSpacer(),
  };
  return dialog;
}

bool showDNSBackupRecoveryDialog(UIPrompts& prompts, const DNSBackupRecoveryStatus& status) {
  auto answer = prompts.runDialog(dnsBackupRecoveryDialogDescription(status));
  if (!answer) {
    logf("Диалог восстановления DNS: %v", answer.error());
    return false;
  }
  // Any answer but the accept action counts as a refusal.
  return *answer == kDNSBackupRecoveryAccept;
}

ShowDNSBackupRecoveryDialogFn dnsBackupRecoveryDialogOf(UIPrompts& prompts) {
  // Holds prompts by reference: it must outlive the returned function and its copies.
  return [&prompts](const DNSBackupRecoveryStatus& status) { return showDNSBackupRecoveryDialog(prompts, status); };
}

}  // namespace vk
