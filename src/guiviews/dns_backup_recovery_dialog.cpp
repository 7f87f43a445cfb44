/*
 * Describes the DNS backup recovery dialog as a tree of nodes, runs it through the prompts and
 * turns the chosen action into a yes or no.
 */
#include "guiviews/dns_backup_recovery_dialog.h"

#include "core/app_log.h"

namespace vk {

UINode dnsBackupRecoveryDialogDescription(const DNSBackupRecoveryStatus& status) {
  UINode accept = uiButton(kDNSBackupRecoveryAcceptText).on(kDNSBackupRecoveryAccept);
  // Without CanAdopt the accept button is still shown but disabled, so the dialog then serves as a
  // report.
  accept.enabled = status.CanAdopt;
  UINode dialog;
  dialog.kind = UIKind::dialog;
  dialog.text = kDNSBackupRecoveryDialogTitle;
  dialog.width = 640;
  dialog.height = 440;
  dialog.minWidth = 580;
  dialog.minHeight = 350;
  dialog.margins = UIMargins{12, 12, 12, 12};
  dialog.spacing = 10;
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
    // A dialog that could not run counts as a refusal: the caller gets the same false as for
    // cancel.
    return false;
  }
  return *answer == kDNSBackupRecoveryAccept;
}

ShowDNSBackupRecoveryDialogFn dnsBackupRecoveryDialogOf(UIPrompts& prompts) {
  // The function holds prompts by reference, so the prompts object must outlive it.
  return [&prompts](const DNSBackupRecoveryStatus& status) { return showDNSBackupRecoveryDialog(prompts, status); };
}

}  // namespace vk
