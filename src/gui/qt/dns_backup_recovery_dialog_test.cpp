// The DNS backup recovery dialog rendered by the Qt prompts under the offscreen platform: its
// widgets, the accept button's enabling, which ways of closing it accept, and when it is not
// shown at all.
#include "guiviews/dns/dns_backup_recovery_dialog.h"

#include <gtest/gtest.h>

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>

#include "core/config.h"
#include "gui/qt/gui_shell.h"
#include "gui/qt/gui_test_support.h"
#include "gui/qt/qt_prompts.h"
#include "support/manual_ui.h"
#include "support/temp_dir.h"
#include "systemdns/dns_backup_test_records.h"

namespace vk::gui {
namespace {

// Statuses differ only in CanAdopt, so a difference between two runs comes from whether the
// settings can be adopted.
DNSBackupRecoveryStatus verdict(bool canAdopt) {
  DNSBackupRecoveryStatus v;
  v.Required = true;
  v.CanAdopt = canAdopt;
  v.Message = "Старая копия DNS требует проверки.";
  v.Token = std::string(64, 'b');
  v.Interfaces = {backupRecord(3, 2, "static", {"192.0.2.1"})};
  return v;
}

QPushButton* button(QDialog* dialog, const char* text) {
  for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
    if (b->text() == QString::fromUtf8(text)) return b;
  }
  return nullptr;
}

struct DialogFixture : ::testing::Test {
  // Shows the dialog over the owner and, once it is on screen, hands it to act, which must close
  // it; a dialog still open after 10 s is rejected so that a failing test ends.
  bool run(QWidget* mainWindow, const DNSBackupRecoveryStatus& v, const std::function<void(QDialog*)>& act) {
    opened = false;
    QTimer poll;
    // showDNSBackupRecoveryDialog blocks until the dialog closes, so act has to be called from a
    // timer that fires inside the dialog's own event loop.
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QDialog* dialog = mainWindow ? mainWindow->findChild<QDialog*>() : nullptr;
      // Not there or not yet shown: the next tick, 5 ms later, looks again.
      if (dialog == nullptr || !dialog->isVisible()) return;
      // Stopped before act, whose simulated input can let events through, so that act runs once
      // per dialog.
      poll.stop();
      opened = true;
      act(dialog);
      // Reached when act has returned; the timer is bound to the dialog and is dropped once the
      // dialog is destroyed.
      QTimer::singleShot(10000, dialog, &QDialog::reject);
    });
    poll.start(5);
    QtPrompts prompts([mainWindow] { return mainWindow; }, exiting);
    return showDNSBackupRecoveryDialog(prompts, v);
  }

  QApplication& app = qttest::testApplication();  // before any widget
  // Has to stay below app: members are built in declaration order, and a QWidget needs an existing
  // QApplication.
  QWidget owner;
  std::atomic<bool> exiting{false};
  bool opened = false;
};

TEST_F(DialogFixture, TitleSizesLayoutAndText) {
  for (bool canAdopt : {true, false}) {
    SCOPED_TRACE(canAdopt);
    const DNSBackupRecoveryStatus v = verdict(canAdopt);
    // A failed ASSERT leaves only this lambda and the dialog stays open, so the 10 s reject in run
    // then ends the wait.
    const bool accepted = run(&owner, v, [&](QDialog* dialog) {
      EXPECT_TRUE(dialog->isModal());
      EXPECT_EQ(dialog->parentWidget(), &owner);
      EXPECT_EQ(dialog->windowTitle().toStdString(), "Восстановление резервной копии DNS");
      EXPECT_EQ(dialog->minimumSize(), QSize(580, 350));
      EXPECT_EQ(dialog->size(), QSize(640, 440));

      auto* layout = qobject_cast<QVBoxLayout*>(dialog->layout());
      ASSERT_NE(layout, nullptr);
      EXPECT_EQ(layout->contentsMargins(), QMargins(12, 12, 12, 12));
      EXPECT_EQ(layout->spacing(), 10);
      ASSERT_EQ(layout->count(), 3);

      auto* heading = qobject_cast<QLabel*>(layout->itemAt(0)->widget());
      ASSERT_NE(heading, nullptr);
      EXPECT_EQ(heading->text().toStdString(), "Проверьте исходные настройки DNS");
      EXPECT_EQ(heading->font().pointSize(), 11);
      EXPECT_TRUE(heading->font().bold());

      auto* text = qobject_cast<QPlainTextEdit*>(layout->itemAt(1)->widget());
      ASSERT_NE(text, nullptr);
      EXPECT_TRUE(text->isReadOnly());
      EXPECT_EQ(text->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
      EXPECT_EQ(layout->stretch(1), 1);
      // The text box reports line breaks as single line feeds, so the expected text gets the same
      // change.
      EXPECT_EQ(text->toPlainText(), QString::fromStdString(dnsBackupRecoveryText(v)).replace("\r\n", "\n"));

      // The buttons sit in a widget of their own, with zero margins so that the row lines up with
      // the text above.
      QWidget* buttonRow = layout->itemAt(2)->widget();
      ASSERT_NE(buttonRow, nullptr);
      auto* row = qobject_cast<QHBoxLayout*>(buttonRow->layout());
      ASSERT_NE(row, nullptr);
      EXPECT_EQ(row->contentsMargins(), QMargins(0, 0, 0, 0));
      EXPECT_EQ(row->spacing(), 8);
      ASSERT_EQ(row->count(), 3);
      EXPECT_NE(row->itemAt(0)->spacerItem(), nullptr);
      QPushButton* accept = button(dialog, "Принять текущие настройки");
      QPushButton* cancel = button(dialog, "Отмена");
      EXPECT_EQ(row->itemAt(1)->widget(), accept);
      EXPECT_EQ(row->itemAt(2)->widget(), cancel);
      ASSERT_NE(accept, nullptr);
      EXPECT_EQ(accept->isEnabled(), canAdopt);
      // A press on the disabled button does nothing; the cancel button closes.
      QTest::mouseClick(accept, Qt::LeftButton);
      // With canAdopt true the click above has closed the dialog already, and pressing cancel is
      // skipped; with false that click was ignored and cancel must end the run.
      if (dialog->isVisible()) QTest::mouseClick(cancel, Qt::LeftButton);
    });
    EXPECT_TRUE(opened);
    EXPECT_EQ(accepted, canAdopt);
  }
}

TEST_F(DialogFixture, OnlyTheAcceptButtonAccepts) {
  struct Case {
    const char* name;
    std::function<void(QDialog*)> close;
    bool accepted;
  };
  // The loop below uses an adoptable verdict for each case, so accept is enabled and a false
  // result comes from the way of closing alone. Return is sent to the dialog itself and must not
  // end up pressing accept.
  const Case cases[] = {
      {"accept button", [](QDialog* d) { QTest::mouseClick(button(d, "Принять текущие настройки"), Qt::LeftButton); },
       true},
      {"cancel button", [](QDialog* d) { QTest::mouseClick(button(d, "Отмена"), Qt::LeftButton); }, false},
      {"Esc", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Escape); }, false},
      {"close box", [](QDialog* d) { d->close(); }, false},
      {"Enter", [](QDialog* d) { QTest::keyClick(d, Qt::Key_Return); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(&owner, verdict(true), c.close), c.accepted);
    EXPECT_TRUE(opened);
  }
}

TEST_F(DialogFixture, NothingIsShownWithoutAMainWindowOrOnceTheGUIExits) {
  // With no owner the poll never finds a dialog, so this lambda does not run.
  EXPECT_FALSE(run(nullptr, verdict(true), [](QDialog* d) { d->accept(); }));
  exiting = true;
  // The lambda would accept, so a dialog shown here by mistake would turn the result true.
  EXPECT_FALSE(run(&owner, verdict(true), [](QDialog* d) { d->accept(); }));
  EXPECT_FALSE(opened);
  EXPECT_EQ(owner.findChild<QDialog*>(), nullptr);
}

// Through the shell's prompts: owned by its main window once there is one, and refused once it
// exits.
TEST(DNSBackupRecoveryDialogOfShell, FollowsTheShellsWindowAndExit) {
  qttest::testApplication();
  vk::testing::ScopedAppFolders folders;
  vk::testing::ManualUI flushes;
  GUIShell shell{flushes};
  shell.dispatch.setGUIThread(std::this_thread::get_id());
  // Made before the window exists: the shell's prompts get the window through a function, not as a
  // fixed pointer, so the same show serves all three calls.
  const ShowDNSBackupRecoveryDialogFn show = dnsBackupRecoveryDialogOf(shell.prompts());
  EXPECT_FALSE(show(verdict(true)));

  GUIStartOptions options;
  options.config = defaultConfig();
  ASSERT_TRUE(shell.createGUI(options));
  QWidget* window = shell.mainWindow();
  // Set up beforehand because show blocks; the click comes 20 ms later from the dialog's event
  // loop.
  QTimer::singleShot(20, window, [window] {
    if (auto* dialog = window->findChild<QDialog*>()) button(dialog, "Принять текущие настройки")->click();
  });
  EXPECT_TRUE(show(verdict(true)));

  // Only the flag changes and the window still exists, so the refusal comes from the flag.
  shell.dispatch.guiExiting = true;
  EXPECT_FALSE(show(verdict(true)));
}

}  // namespace
}  // namespace vk::gui
