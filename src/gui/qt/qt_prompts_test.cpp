// The Qt prompts under the offscreen platform: the question box's title, text, icon, buttons and
// owner, the answers of its ways of closing, and when it is not shown at all; the open-file
// dialog's title, filter and answers.
#include "gui/qt/qt_prompts.h"

#include <gtest/gtest.h>

#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>
#include <functional>

#include "gui/qt/gui_test_support.h"
#include "gui/qt/qt_translations.h"
#include "support/temp_dir.h"

namespace vk::gui {
namespace {

// A prompt blocks in its own event loop until it is closed, so the tests act on it from a timer
// that fires inside that loop.
struct QuestionFixture : ::testing::Test {
  // Asks over the owner and, once the box is on screen, hands it to act, which must close it; a
  // box still open after 10 s is answered No so that a failing test ends.
  bool ask(QWidget* mainWindow, const std::function<void(QMessageBox*)>& act) {
    // Reset on each call because a test may ask several times. It tells a box answered No from a
    // box never shown, which both return false.
    opened = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QMessageBox* box = mainWindow ? mainWindow->findChild<QMessageBox*>() : nullptr;
      if (box == nullptr || !box->isVisible()) return;
      // Stopped before act runs, or a later tick could act on the same box again while events are
      // processed.
      poll.stop();
      opened = true;
      act(box);
      // The box is the timer's context object, so the late click is dropped once the box is
      // destroyed.
      QTimer::singleShot(10000, box, [box] { box->button(QMessageBox::No)->click(); });
    });
    // Started before the question, since askYesNo returns only when the box is closed.
    poll.start(5);
    QtPrompts prompts([mainWindow] { return mainWindow; }, exiting);
    return prompts.askYesNo("Требуется обновление службы", "Обновить файл службы сейчас?\r\nДа или нет.",
                            MessageIcon::warning);
  }

  // The body runs after the members are initialised, so the application already exists.
  QuestionFixture() { qttest::takePendingQuit(); }

  // Members are initialised in the order they are declared. With owner above this line, a widget
  // would be built without a QApplication, and Qt aborts on that.
  QApplication& app = qttest::testApplication();  // before any widget
  QWidget owner;
  std::atomic<bool> exiting{false};
  bool opened = false;
};

// The box lives only until askYesNo returns, so its properties are checked inside the callback.
TEST_F(QuestionFixture, AWarningWithYesAndNoOverTheMainWindow) {
  const bool yes = ask(&owner, [&](QMessageBox* box) {
    EXPECT_TRUE(box->isModal());
    EXPECT_EQ(box->parentWidget(), &owner);
    EXPECT_EQ(box->windowTitle().toStdString(), "Требуется обновление службы");
    EXPECT_EQ(box->text().toStdString(), "Обновить файл службы сейчас?\r\nДа или нет.");
    EXPECT_EQ(box->textFormat(), Qt::PlainText);
    EXPECT_EQ(box->icon(), QMessageBox::Warning);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
    box->button(QMessageBox::Yes)->click();
  });
  // Without this check the expectations in the callback could be skipped unnoticed.
  EXPECT_TRUE(opened);
  EXPECT_TRUE(yes);
}

TEST_F(QuestionFixture, OnlyYesAnswersYes) {
  struct Case {
    const char* name;
    std::function<void(QMessageBox*)> close;
    bool yes;
  };
  // The keys are sent to the box and not to a button, so the Enter case depends on the default
  // button, and the Esc and close cases on the escape button.
  const Case cases[] = {
      {"Yes", [](QMessageBox* b) { QTest::mouseClick(b->button(QMessageBox::Yes), Qt::LeftButton); }, true},
      {"Enter presses the default Yes", [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Return); }, true},
      {"No", [](QMessageBox* b) { QTest::mouseClick(b->button(QMessageBox::No), Qt::LeftButton); }, false},
      {"Esc", [](QMessageBox* b) { QTest::keyClick(b, Qt::Key_Escape); }, false},
      {"close box", [](QMessageBox* b) { b->close(); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a new box. The check of opened that follows matters for the false cases,
    // which a box never shown would satisfy too.
    EXPECT_EQ(ask(&owner, c.close), c.yes);
    EXPECT_TRUE(opened);
  }
}

TEST_F(QuestionFixture, NothingIsAskedWithoutAMainWindowOrOnceTheGUIExits) {
  // Presses Yes, so a box that did come up would be answered true and fail the expectations.
  const auto yes = [](QMessageBox* b) { b->button(QMessageBox::Yes)->click(); };
  EXPECT_FALSE(ask(nullptr, yes));
  exiting = true;
  EXPECT_FALSE(ask(&owner, yes));
  // Covers the second question only, because ask resets the flag.
  EXPECT_FALSE(opened);
  EXPECT_EQ(owner.findChild<QMessageBox*>(), nullptr);
}

// The keyboard goes back to the field the user was in once a question is answered, or, when
// that field was disabled meanwhile, to the next control, a button rather than another field.
TEST_F(QuestionFixture, TheFocusComesBackToWhereTheUserWasOnceTheQuestionIsAnswered) {
  // The widgets join owner in the order of the loop below, which is also their focus order: after
  // typed comes other, a field, and then apply, a button.
  auto* layout = new QVBoxLayout(&owner);
  auto* first = new QLineEdit(QStringLiteral("127.0.0.1"));
  auto* typed = new QLineEdit(QStringLiteral("192.0.2.53"));
  auto* other = new QLineEdit(QStringLiteral("198.51.100.1"));
  auto* apply = new QPushButton(QStringLiteral("Применить"));
  for (QWidget* w : {static_cast<QWidget*>(first), static_cast<QWidget*>(typed), static_cast<QWidget*>(other),
                     static_cast<QWidget*>(apply)}) {
    layout->addWidget(w);
  }
  owner.show();
  for (const bool disabledMeanwhile : {false, true}) {
    SCOPED_TRACE(disabledMeanwhile ? "disabled meanwhile" : "as it was");
    // A disabled widget cannot take the focus, so each pass starts from an enabled field whatever
    // the previous one did.
    typed->setEnabled(true);
    QApplication::setActiveWindow(&owner);
    typed->setFocus(Qt::OtherFocusReason);
    // The prompt records the window's focus widget when it starts, so the focus has to be on typed
    // before the question is asked.
    ASSERT_TRUE(qttest::pumpUntil([&] { return owner.focusWidget() == typed; }));
    ask(&owner, [&](QMessageBox* box) {
      // Disabled directly and not through a slot, so no hand-off runs here: Qt moves the focus
      // along by itself, and the prompt has to put it on apply afterwards.
      if (disabledMeanwhile) typed->setEnabled(false);
      box->button(QMessageBox::No)->click();
    });
    EXPECT_TRUE(opened);
    QWidget* want = disabledMeanwhile ? static_cast<QWidget*>(apply) : typed;
    EXPECT_TRUE(qttest::pumpUntil([&] { return owner.focusWidget() == want; }))
        << (owner.focusWidget() != nullptr ? owner.focusWidget()->metaObject()->className() : "none");
    // A line edit that gets the focus by Tab selects its whole text, so an empty selection shows
    // that other was not left in that state.
    EXPECT_EQ(other->selectedText().toStdString(), "");
  }
}

TEST_F(QuestionFixture, TheOpenFileDialogAnswersTheChosenFileAndEmptyWhenCancelled) {
  testing::TempDir dir;
  const std::string exe = dir.file("game.exe");
  // The file must exist, because the dialog's ExistingFile mode does not accept a missing name.
  testing::writeFile(exe, "MZ");
  QtPrompts prompts([this] { return &owner; }, exiting);
  for (const bool choose : {true, false}) {
    SCOPED_TRACE(choose ? "chosen" : "cancelled");
    bool shown = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QFileDialog* dialog = owner.findChild<QFileDialog*>();
      if (dialog == nullptr || !dialog->isVisible()) return;
      poll.stop();
      shown = true;
      EXPECT_TRUE(dialog->isModal());
      EXPECT_EQ(dialog->windowTitle().toStdString(), "Выберите EXE приложения для отслеживания");
      EXPECT_EQ(dialog->nameFilters().join(";;").toStdString(), "Executable files (*.exe);;All files (*.*)");
      EXPECT_EQ(dialog->fileMode(), QFileDialog::ExistingFile);
      // Checked before selectFile, since selecting a full path can move the dialog to that file's
      // folder.
      EXPECT_EQ(dialog->directory().absolutePath(), QDir(fileDialogStartFolder()).absolutePath());
      // A dialog that does not take the answer is closed so that a failing test ends.
      QTimer::singleShot(10000, dialog, [dialog] { dialog->reject(); });
      if (choose) {
        dialog->selectFile(QString::fromStdString(exe));
        // As the Open button does; the slot is not public.
        QMetaObject::invokeMethod(dialog, "accept");
      } else {
        dialog->reject();
      }
    });
    poll.start(5);
    auto chosen = prompts.chooseOpenFile("Выберите EXE приложения для отслеживания",
                                         "Executable files (*.exe)|*.exe|All files (*.*)|*.*");
    // Holds in both passes: cancelling is a success with an empty value, not an error.
    ASSERT_TRUE(chosen);
    EXPECT_TRUE(shown);
    EXPECT_EQ(*chosen, choose ? QDir::toNativeSeparators(QString::fromStdString(exe)).toStdString() : "");
  }
  // From here the prompt must return at once. No timer is left to close a dialog, so one that was
  // shown would hang the test.
  exiting = true;
  EXPECT_EQ(prompts.chooseOpenFile("t", "All files (*.*)|*.*").value(), "");
  EXPECT_EQ(owner.findChild<QFileDialog*>(), nullptr);
}

// The window is Russian, and so are Qt's own file choosers once its translations are loaded (the
// machine's set-up installs them): their buttons and labels, not Qt's English.
TEST_F(QuestionFixture, TheFileChoosersSpeakRussianAndOpenInTheDocumentsFolder) {
  // Loaded before the dialog is built, so that its buttons and labels are created with the
  // translated texts.
  ASSERT_TRUE(installRussianQtTranslations()) << "Qt's Russian translations are not installed";
  QtPrompts prompts([this] { return &owner; }, exiting);
  std::vector<std::string> texts;
  QString folder;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QFileDialog* dialog = owner.findChild<QFileDialog*>();
    if (dialog == nullptr || !dialog->isVisible()) return;
    poll.stop();
    // Copied out now, because the dialog no longer exists when the prompt returns.
    folder = dialog->directory().absolutePath();
    // The button box and labels can be found because Qt draws this dialog with its own widgets; a
    // native chooser would have no such children.
    for (QAbstractButton* b : dialog->findChildren<QDialogButtonBox*>().value(0)->buttons()) {
      texts.push_back(b->text().toStdString());
    }
    for (QLabel* l : dialog->findChildren<QLabel*>()) {
      if (!l->text().isEmpty()) texts.push_back(l->text().toStdString());
    }
    dialog->reject();
  });
  poll.start(5);
  // The dialog is rejected in the callback, and this still passes because a cancelled choice is a
  // value.
  ASSERT_TRUE(prompts.chooseSaveFile("Экспорт доменных правил", "domain_rules.txt", "Все файлы (*.*)|*.*"));
  EXPECT_EQ(folder, QDir(fileDialogStartFolder()).absolutePath());
  // With no texts collected the loop below would pass without checking anything.
  ASSERT_FALSE(texts.empty());
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    // A text passes if it has a Cyrillic letter or no Latin one: "Имя:" passes by the first test,
    // "..." by the second, and "Open" fails both. The search compares single bytes, which works
    // because the UTF-8 bytes of Cyrillic letters never occur in ASCII text.
    EXPECT_TRUE(t.find_first_of("ЁАБВГДЕЖЗИЙКЛМНОПРСТУФХЦЧШЩЪЫЬЭЮЯабвгдежзийклмнопрстуфхцчшщъыьэюяё") !=
                    std::string::npos ||
                t.find_first_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ") == std::string::npos)
        << "an English text in the file chooser";
  }
}

TEST_F(QuestionFixture, TheSaveFileDialogProposesTheNameAndAnswersTheChosenPath) {
  testing::TempDir dir;
  // Only the path is made, not the file, so accepting it raises no question about replacing a
  // file.
  const std::string target = dir.file("exported.json");
  QtPrompts prompts([this] { return &owner; }, exiting);
  for (const bool choose : {true, false}) {
    SCOPED_TRACE(choose ? "chosen" : "cancelled");
    bool shown = false;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
      QFileDialog* dialog = owner.findChild<QFileDialog*>();
      if (dialog == nullptr || !dialog->isVisible()) return;
      poll.stop();
      shown = true;
      EXPECT_TRUE(dialog->isModal());
      EXPECT_EQ(dialog->windowTitle().toStdString(), "Экспорт доменных правил");
      EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
      EXPECT_EQ(dialog->nameFilters().join(";;").toStdString(),
                "Текстовый список (*.txt);;JSON (*.json);;Все файлы (*.*)");
      // False means that Qt asks before it replaces a file.
      EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
      ASSERT_FALSE(dialog->selectedFiles().isEmpty());
      // selectedFiles gives full paths, so only the end is compared with the proposed name.
      EXPECT_TRUE(dialog->selectedFiles().front().endsWith("domain_rules.txt"))
          << dialog->selectedFiles().front().toStdString();
      QTimer::singleShot(10000, dialog, [dialog] { dialog->reject(); });
      if (choose) {
        // Replaces the proposed name, so the answer must be the user's choice and not the
        // proposal.
        dialog->selectFile(QString::fromStdString(target));
        QMetaObject::invokeMethod(dialog, "accept");
      } else {
        dialog->reject();
      }
    });
    poll.start(5);
    auto chosen = prompts.chooseSaveFile("Экспорт доменных правил", "domain_rules.txt",
                                         "Текстовый список (*.txt)|*.txt|JSON (*.json)|*.json|Все файлы (*.*)|*.*");
    ASSERT_TRUE(chosen);
    EXPECT_TRUE(shown);
    EXPECT_EQ(*chosen, choose ? QDir::toNativeSeparators(QString::fromStdString(target)).toStdString() : "");
  }
  exiting = true;
  EXPECT_EQ(prompts.chooseSaveFile("t", "a.txt", "All files (*.*)|*.*").value(), "");
  EXPECT_EQ(owner.findChild<QFileDialog*>(), nullptr);
}

}  // namespace
}  // namespace vk::gui
