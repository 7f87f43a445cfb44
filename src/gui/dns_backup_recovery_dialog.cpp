#include "gui/dns_backup_recovery_dialog.h"

#include <QDialog>
#include <QFont>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "gui/gui_shell.h"

namespace vk::gui {

bool showDNSBackupRecoveryDialog(QWidget* mainWindow, const std::atomic<bool>& guiExiting,
                                 const DNSBackupRecoveryStatus& status) {
  if (mainWindow == nullptr || guiExiting.load()) return false;

  QDialog dialog(mainWindow);
  dialog.setWindowTitle(QString::fromUtf8(kDNSBackupRecoveryDialogTitle));
  dialog.setMinimumSize(580, 350);
  dialog.resize(640, 440);

  auto* layout = new QVBoxLayout(&dialog);
  layout->setContentsMargins(12, 12, 12, 12);
  layout->setSpacing(10);

  auto* heading = new QLabel(QString::fromUtf8(kDNSBackupRecoveryHeading), &dialog);
  QFont font = heading->font();
  font.setPointSize(11);
  font.setBold(true);
  heading->setFont(font);
  layout->addWidget(heading);

  auto* text = new QPlainTextEdit(&dialog);
  text->setReadOnly(true);
  text->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  // The text box takes line feeds; the CR LF of the text is the Windows edit control's.
  text->setPlainText(QString::fromStdString(dnsBackupRecoveryText(status)).replace("\r\n", "\n"));
  layout->addWidget(text, 1);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(8);
  buttons->addStretch(1);
  auto* accept = new QPushButton(QString::fromUtf8(kDNSBackupRecoveryAcceptText), &dialog);
  accept->setEnabled(status.CanAdopt);
  // A stray Enter must not adopt: it presses the cancel button.
  accept->setAutoDefault(false);
  auto* cancel = new QPushButton(QString::fromUtf8(kDNSBackupRecoveryCancelText), &dialog);
  cancel->setDefault(true);
  buttons->addWidget(accept);
  buttons->addWidget(cancel);
  layout->addLayout(buttons);

  QObject::connect(accept, &QPushButton::clicked, &dialog, &QDialog::accept);
  QObject::connect(cancel, &QPushButton::clicked, &dialog, &QDialog::reject);
  // Esc and the close box reject the dialog, as the cancel button does.
  return dialog.exec() == QDialog::Accepted;
}

ShowDNSBackupRecoveryDialogFn dnsBackupRecoveryDialogOf(GUIShell& shell) {
  return [&shell](const DNSBackupRecoveryStatus& status) {
    return showDNSBackupRecoveryDialog(shell.mainWindow(), shell.dispatch.guiExiting, status);
  };
}

}  // namespace vk::gui
