// The program's dialogs and questions built from their real descriptions and shown by the Qt
// prompts under the offscreen platform: titles, texts, sizes and buttons, the answer of each way
// of closing them, the runtime validation dialog that its owner changes and closes while it
// runs, and the consent questions whose answers the flows act on.
#include <gtest/gtest.h>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <functional>
#include <vector>

#include "gui/qt/gui_test_support.h"
#include "gui/qt/monospaced_font_check.h"
#include "gui/qt/qt_prompts.h"
#include "guiviews/framework/server_text.h"
#include "support/described_dialogs.h"
#include "support/monospaced_text.h"
#include "support/temp_dir.h"

namespace vk::gui {
namespace {

using Act = std::function<void(QWidget*)>;

// Compares the whole visible text, so a longer caption that merely contains it does not match.
// With no match it gives nullptr, which callers must check before clicking.
QPushButton* buttonOf(QWidget* dialog, const std::string& text) {
  for (QPushButton* b : dialog->findChildren<QPushButton*>()) {
    if (b->text().toStdString() == text) return b;
  }
  return nullptr;
}

// Builds an act that finds its button only when it runs, inside the open dialog; the text is
// captured by value because the act outlives this call. A failed ASSERT here leaves just the act:
// the dialog stays open until the watchdog rejects it.
Act click(std::string text) {
  return [text](QWidget* d) {
    QPushButton* b = buttonOf(d, text);
    ASSERT_NE(b, nullptr) << text;
    QTest::mouseClick(b, Qt::LeftButton);
  };
}
// The key goes to the dialog itself, not to the widget with the focus, so this exercises QDialog's
// own handling: Esc rejects.
const Act pressEsc = [](QWidget* d) { QTest::keyClick(d, Qt::Key_Escape); };
// QDialog answers Return by clicking its default button, so the outcome depends on which button is
// the default, not on which one has the focus.
const Act pressEnter = [](QWidget* d) { QTest::keyClick(d, Qt::Key_Return); };
// close() takes the path of the window's close box through the close event, which no button click
// covers.
const Act closeBox = [](QWidget* d) { d->close(); };

using vk::testing::DescribedDialog;
using vk::testing::validationNeed;

// The described texts break lines with CRLF while toPlainText() gives bare LF: "a\r\nb" must
// become "a\nb" before the two are compared.
std::string qtLines(const std::string& crlf) {
  return QString::fromStdString(crlf).replace("\r\n", "\n").toStdString();
}

// Members are built in declaration order, so the application exists before the owner widget and
// the prompts that hang dialogs on it.
struct PromptFixture : ::testing::Test {
  // Runs after all members are built, so the application is there to spin. A quit left over from
  // an earlier test would otherwise end the first modal loop here before its dialog could be
  // answered.
  PromptFixture() { qttest::takePendingQuit(); }

  // Runs show; each dialog or message box that comes up over the owner is handed to the next
  // act, which must close it. Whatever is still open 10 s later is closed, so a failing test
  // ends.
  template <class F>
  auto whileAnswering(std::vector<Act> acts, F show) {
    // Reset on each run, so after the call it counts the dialogs this run answered; tests compare
    // it to prove that a dialog really came up.
    handled = 0;
    // Remembers the dialog already handed to an act, so a later tick does not answer it twice. A
    // QPointer turns null when that dialog is destroyed, so a new one that happens to get the same
    // address is still seen as new.
    QPointer<QWidget> current;
    QTimer poll;
    // Fires inside the modal loop that show enters further down, which is the one place where the
    // open dialog can be reached while show is blocked.
    QObject::connect(&poll, &QTimer::timeout, [&] {
      for (QDialog* d : owner.findChildren<QDialog*>()) {
        // A dialog beyond the last act is left alone here; the watchdog then reports it as a
        // failure and closes it.
        if (!d->isVisible() || d == current.data() || handled >= acts.size()) continue;
        current = d;
        acts[handled++](d);
        // Stops at once: the act may have closed or destroyed dialogs that the list being walked
        // still points to.
        return;
      }
    });
    poll.start(5);
    QTimer watchdog;
    watchdog.setSingleShot(true);
    QObject::connect(&watchdog, &QTimer::timeout, [&] {
      for (QDialog* d : owner.findChildren<QDialog*>()) {
        if (d->isVisible()) {
          ADD_FAILURE() << "still open: " << d->windowTitle().toStdString();
          d->reject();
        }
      }
    });
    watchdog.start(10000);
    // Blocks until the dialog is closed, then passes its answer on. Both timers are locals, so
    // they stop when this returns and cannot reach into the next run.
    return show();
  }

  QApplication& app = qttest::testApplication();  // before any widget
  QWidget owner;
  std::atomic<bool> exiting{false};
  QtPrompts prompts{[this] { return &owner; }, exiting};
  std::size_t handled = 0;
};

TEST_F(PromptFixture, EachDialogShowsItsTextsAtItsFixedSizeOverTheOwner) {
  std::vector<std::string> log;
  // The same checks run over every described dialog; each description carries both the expected
  // values and the call that shows it.
  for (const DescribedDialog& c : vk::testing::describedDialogs(log, false)) {
    SCOPED_TRACE(c.name);
    const bool accepted = whileAnswering({[&](QWidget* w) {
                                           auto* d = static_cast<QDialog*>(w);
                                           EXPECT_TRUE(d->isModal());
                                           EXPECT_EQ(d->parentWidget(), &owner);
                                           EXPECT_EQ(d->windowTitle().toStdString(), c.title);
                                           EXPECT_EQ(d->size(), QSize(c.width, c.height));
                                           EXPECT_EQ(d->minimumSize(), QSize(c.width, c.height));
                                           // Size, minimum and maximum all being equal is what
                                           // pins the window: with a maximum left larger, the user
                                           // could still stretch it.
                                           EXPECT_EQ(d->maximumSize(), QSize(c.width, c.height)) << "not resizable";
                                           const auto labels = d->findChildren<QLabel*>();
                                           ASSERT_EQ(labels.size(), 1);
                                           EXPECT_EQ(labels[0]->text().toStdString(), c.heading);
                                           EXPECT_TRUE(labels[0]->font().bold());
                                           EXPECT_EQ(labels[0]->font().pointSize(), 11);
                                           const auto boxes = d->findChildren<QPlainTextEdit*>();
                                           ASSERT_EQ(boxes.size(), 1);
                                           EXPECT_TRUE(boxes[0]->isReadOnly());
                                           EXPECT_EQ(boxes[0]->verticalScrollBarPolicy(), Qt::ScrollBarAlwaysOn);
                                           // The box is compared in full, not by its start, so a
                                           // lost or added line break fails too.
                                           EXPECT_EQ(boxes[0]->toPlainText().toStdString(), qtLines(c.text));
                                           QPushButton* accept = buttonOf(d, c.accept);
                                           QPushButton* cancel = buttonOf(d, c.cancel);
                                           ASSERT_NE(accept, nullptr);
                                           ASSERT_NE(cancel, nullptr);
                                           EXPECT_EQ(d->findChildren<QPushButton*>().size(), 2);
                                           EXPECT_GE(accept->minimumWidth(), c.acceptWidth);
                                           EXPECT_GE(cancel->minimumWidth(), c.cancelWidth);
                                           // Exactly one of the two buttons is the default. With
                                           // enterAccepts true it is the accepting one and cancel
                                           // must not be; with false the roles swap.
                                           EXPECT_EQ(accept->isDefault(), c.enterAccepts);
                                           EXPECT_EQ(cancel->isDefault(), !c.enterAccepts);
                                           EXPECT_LT(accept->x(), cancel->x());
                                           // Comes last because it ends the modal loop; the checks
                                           // above need the dialog still laid out and visible.
                                           QTest::mouseClick(accept, Qt::LeftButton);
                                         }},
                                         [&] { return c.show(prompts); });
    // Without this a show that returned true straight away, with no dialog, would pass: none of
    // the checks in the act would have run.
    EXPECT_EQ(handled, 1u);
    EXPECT_TRUE(accepted);
  }
  EXPECT_TRUE(log.empty());
}

TEST_F(PromptFixture, OnlyTheActionButtonAndEnterOnItAcceptADialog) {
  std::vector<std::string> log;
  // Each dialog is shown anew for each of the six ways, since a way of closing uses it up.
  for (const DescribedDialog& c : vk::testing::describedDialogs(log, false)) {
    const struct {
      const char* name;
      Act close;
      bool accepted;
    } ways[] = {
        {"action button", click(c.accept), true},
        {"Enter presses the default button", pressEnter, c.enterAccepts},
        {"Space presses the button it opens on",
         [](QWidget* d) {
           // Space acts on the focused widget, unlike Enter, which QDialog sends to the default
           // button. Expecting enterAccepts for both ways therefore requires the dialog to open
           // with the focus on its default button.
           QWidget* focus = d->focusWidget();
           ASSERT_NE(focus, nullptr);
           // A read-only text box that took the focus would swallow Space, and the user's first
           // key press would do nothing.
           EXPECT_EQ(qobject_cast<QPlainTextEdit*>(focus), nullptr) << "opens in its text";
           QTest::keyClick(focus, Qt::Key_Space);
           // Space on a text presses nothing: the dialog goes with Esc then.
           if (d->isVisible()) QTest::keyClick(d, Qt::Key_Escape);
         },
         c.enterAccepts},
        {"cancel button", click(c.cancel), false},
        {"Esc", pressEsc, false},
        {"close box", closeBox, false},
    };
    for (const auto& way : ways) {
      SCOPED_TRACE(std::string(c.name) + ": " + way.name);
      // The one act is the way of closing itself, so the returned answer comes from that key or
      // click and nothing else.
      EXPECT_EQ(whileAnswering({way.close}, [&] { return c.show(prompts); }), way.accepted);
      EXPECT_EQ(handled, 1u);
    }
  }
}

TEST_F(PromptFixture, AnOpenRuntimeDialogFollowsTheProblemAndClosesItselfOnceItIsGone) {
  std::vector<std::string> log;
  ValidationDialogs dialogs(vk::testing::validationDialogDeps(prompts, log));
  // The second problem list extends the first, so the text must change while the dialog is open; a
  // dialog that kept its opening text would fail the comparison below.
  const StartupValidationNeed first = validationNeed({"DNS-Прокси не отвечает."}, true);
  const StartupValidationNeed more = validationNeed({"DNS-Прокси не отвечает.", "Служба остановлена."}, true);
  bool stayedOpen = false;
  const bool accepted =
      whileAnswering({[&](QWidget* d) {
                       // The dialog counts as open already while its modal loop runs, which is
                       // what lets a refresh from outside find it.
                       EXPECT_TRUE(dialogs.runtimeDialogOpen());
                       auto* box = d->findChild<QPlainTextEdit*>();
                       ASSERT_NE(box, nullptr);
                       // Called from within the dialog's own loop, as an owner's status pass would
                       // be. The same text box, found beforehand, must show the new text: the
                       // dialog is updated in place, not replaced.
                       dialogs.refreshRuntimeValidationDialog(more, false);
                       EXPECT_EQ(box->toPlainText().toStdString(), qtLines(startupValidationDialogText(more)));
                       // A partial snapshot may just have missed the problem.
                       dialogs.refreshRuntimeValidationDialog(StartupValidationNeed{}, false);
                       // Recorded between the two refreshes because the final one closes the
                       // dialog. Both carry an empty need; the last argument alone decides: false
                       // leaves it open, true closes it.
                       stayedOpen = d->isVisible();
                       dialogs.refreshRuntimeValidationDialog(StartupValidationNeed{}, true);
                     }},
                     [&] { return dialogs.showValidationDialog(first, true); });
  EXPECT_EQ(handled, 1u);
  EXPECT_TRUE(stayedOpen);
  // No button was pressed, so the answer is the same false as for a refusal.
  // runtimeValidationRecovered, checked next, is what tells a problem that went away from a user
  // who declined.
  EXPECT_FALSE(accepted);
  EXPECT_TRUE(dialogs.runtimeValidationRecovered);
  EXPECT_FALSE(dialogs.runtimeDialogOpen());
  // Nothing is left of it: a later snapshot reaches no dialog.
  dialogs.refreshRuntimeValidationDialog(more, true);
  // findChild also finds hidden dialogs, so this demands that the object is destroyed, not merely
  // closed.
  EXPECT_EQ(owner.findChild<QDialog*>(), nullptr);
  EXPECT_TRUE(log.empty());
}

// The runtime offer comes up while the user types elsewhere: keys that reach it before it is the
// active window are dropped, and Enter there takes the harmless «Позже».
TEST_F(PromptFixture, TheRuntimeOfferTakesNoKeyBeforeItIsActiveAndEnterThereIsLater) {
  std::vector<std::string> log;
  ValidationDialogs dialogs(vk::testing::validationDialogDeps(prompts, log));
  QWidget elsewhere;
  elsewhere.show();
  bool stayedOpen = false;
  const bool accepted =
      whileAnswering({[&](QWidget* d) {
                       // Makes another window active while the offer is already open, the state in
                       // which a user's typing would land on it.
                       QApplication::setActiveWindow(&elsewhere);
                       QPushButton* repair = buttonOf(d, "Проверить и исправить");
                       ASSERT_NE(repair, nullptr);
                       // Aimed straight at the accepting button: were the key let through, the
                       // dialog would close as accepted and both stayedOpen and the final answer
                       // would be wrong.
                       QTest::keyClick(repair, Qt::Key_Space);
                       QTest::keyClick(d, Qt::Key_Return);
                       stayedOpen = d->isVisible();
                       QApplication::setActiveWindow(d);
                       // Activation arrives through events, so the loop is pumped until the dialog
                       // reports it; a key sent earlier could still be dropped and leave the
                       // dialog open.
                       ASSERT_TRUE(qttest::pumpUntil([&] { return d->isActiveWindow(); }));
                       // Now the key must work: the dialog closes, and accepted being false shows
                       // that Enter took the declining button and not the repair.
                       QTest::keyClick(d->focusWidget(), Qt::Key_Return);
                     }},
                     [&] { return dialogs.showValidationDialog(validationNeed({"Сбой."}, true), true); });
  EXPECT_EQ(handled, 1u);
  EXPECT_TRUE(stayedOpen);
  EXPECT_FALSE(accepted);
}

TEST_F(PromptFixture, AnOpenDialogHandedOverAndCancelledAtOnceIsNeverShown) {
  const UINode d = validationDialogDescription(validationNeed({"Сбой."}, true), true);
  bool reached = false;
  // The click is supplied as a trap: if the cancelled dialog did appear, it would be answered with
  // accept and handled would be 1 instead of 0.
  const auto answer = whileAnswering({click("Проверить и исправить")}, [&] {
    return prompts.runOpenDialog(d, [&](UIOpenDialog& open) {
      // The slot is looked up in the callback, before the dialog is shown, so the widgets must
      // already be built when the handle is given out.
      reached = open.slot(kValidationDialogTextSlot) != nullptr;
      open.cancel();
    });
  });
  // A cancelled dialog still yields an answer; a result without a value is kept for a description
  // that could not be run as a dialog, checked at the end of this test.
  ASSERT_TRUE(answer);
  EXPECT_EQ(*answer, "");
  EXPECT_TRUE(reached);
  EXPECT_EQ(handled, 0u);
  // And one that is not cancelled answers its button.
  EXPECT_EQ(
      whileAnswering({click("Проверить и исправить")}, [&] { return prompts.runOpenDialog(d, [](UIOpenDialog&) {}); })
          .value(),
      kValidationDialogAccept);
  // A bare column is no dialog description: the result has no value and the callback must not be
  // entered, as it would get a handle to nothing.
  EXPECT_EQ(prompts.runOpenDialog(uiColumn({}), [](UIOpenDialog&) { ADD_FAILURE(); }).has_value(), false);
}

TEST_F(PromptFixture, EachRuleDialogShowsItsSizesButtonsAndMonospacedText) {
  // Added to each box's own text for the font check, so the glyphs are demanded even when the text
  // shown happens not to use them.
  const QString sample = QString::fromUtf8(vk::testing::kMonospacedSample);
  for (const vk::testing::DescribedRulesDialog& c : vk::testing::describedRulesDialogs()) {
    SCOPED_TRACE(c.name);
    whileAnswering({[&](QWidget* w) {
                     auto* d = static_cast<QDialog*>(w);
                     EXPECT_TRUE(d->isModal());
                     EXPECT_EQ(d->windowTitle().toStdString(), c.title);
                     EXPECT_EQ(d->size(), QSize(c.width, c.height));
                     EXPECT_EQ(d->minimumSize(), QSize(c.minWidth, c.minHeight));
                     // For the resizable ones the opening size is only a start: the minimum may be
                     // smaller, and the maximum must lie beyond the opening width.
                     if (c.fixedSize) {
                       EXPECT_EQ(d->maximumSize(), QSize(c.width, c.height));
                     } else {
                       EXPECT_GT(d->maximumSize().width(), c.width) << "resizable";
                     }
                     auto buttons = d->findChildren<QPushButton*>();
                     // findChildren follows the object tree, not the layout, so the buttons are
                     // sorted by x to line up with the description's left-to-right order.
                     std::sort(buttons.begin(), buttons.end(), [](auto* a, auto* b) { return a->x() < b->x(); });
                     ASSERT_EQ(buttons.size(), static_cast<qsizetype>(c.buttons.size()));
                     for (std::size_t i = 0; i < c.buttons.size(); ++i) {
                       EXPECT_EQ(buttons[static_cast<qsizetype>(i)]->text().toStdString(), c.buttons[i].first);
                       EXPECT_GE(buttons[static_cast<qsizetype>(i)]->minimumWidth(), c.buttons[i].second);
                       // With no defaultButton described the right side is false for each button,
                       // so none may be the default; otherwise exactly the one with that text must
                       // be.
                       EXPECT_EQ(buttons[static_cast<qsizetype>(i)]->isDefault(),
                                 c.defaultButton != nullptr && c.buttons[i].first == std::string(c.defaultButton));
                     }
                     // A null boxStart marks a dialog whose text box is not described; its font
                     // and text checks are skipped.
                     if (c.boxStart != nullptr) {
                       const auto boxes = d->findChildren<QPlainTextEdit*>();
                       ASSERT_EQ(boxes.size(), 1);
                       EXPECT_TRUE(boxes[0]->isReadOnly());
                       // Which family fontconfig gives depends on the machine; what the text needs does not.
                       EXPECT_TRUE(qttest::fixedPitchFontHolding(boxes[0]->font(), boxes[0]->toPlainText() + sample));
                       EXPECT_EQ(boxes[0]->font().pointSize(), 9);
                       EXPECT_TRUE(boxes[0]->toPlainText().toStdString().starts_with(c.boxStart))
                           << boxes[0]->toPlainText().toStdString();
                     }
                     pressEsc(w);
                   }},
                   [&] {
                     c.show(prompts);
                     return 0;
                   });
    EXPECT_EQ(handled, 1u);
  }
}

// The common-list dialog's prompts and its history come up over it, not over the main window,
// and the user's own clicks and typing drive them: the password refused when blank, editing
// opened by the login, a version chosen and compared by a double click.
TEST_F(PromptFixture, TheCommonListDialogOwnsItsPromptsAndItsHistory) {
  QPointer<QDialog> list, prompt;
  // Finds the dialog that currently takes input. findChildren is recursive, so with list, prompt
  // and message box stacked all three are visited, but only the box has no visible dialog below
  // it; once it closes, the prompt qualifies.
  const auto innermost = [this]() -> QDialog* {
    for (QDialog* d : owner.findChildren<QDialog*>()) {
      if (!d->isVisible()) continue;
      bool inner = true;
      for (QDialog* c : d->findChildren<QDialog*>()) inner = inner && !c->isVisible();
      if (inner) return d;
    }
    return nullptr;
  };
  // One act per turn of the innermost dialog, not per dialog: list, prompt, message box, prompt,
  // list, history, list. That makes seven acts for four windows, so their order is the script.
  const std::vector<Act> acts = {
      [&](QWidget* w) {
        list = static_cast<QDialog*>(w);
        EXPECT_TRUE(list->findChild<QPlainTextEdit*>()->isReadOnly());
        // Opens the prompt in a nested loop, so this act returns only after the login is over; the
        // next three acts run while it is still on the stack.
        click("Редактировать")(w);
      },
      [&](QWidget* w) {
        prompt = static_cast<QDialog*>(w);
        EXPECT_EQ(w->parentWidget(), list.data());
        EXPECT_EQ(w->findChild<QLineEdit*>()->echoMode(), QLineEdit::Password);
        // The field is still blank here, so this must bring up the refusal and leave the prompt
        // open for another try.
        click("Войти")(w);
      },
      [&](QWidget* w) {
        auto* box = qobject_cast<QMessageBox*>(w);
        ASSERT_NE(box, nullptr);
        // The refusal belongs to the prompt, not to the list beneath it, or it could end up behind
        // the window it speaks about.
        EXPECT_EQ(w->parentWidget(), prompt.data());
        EXPECT_EQ(box->text().toStdString(), "Введите пароль.");
        QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
      },
      [&](QWidget* w) {
        // Being the same object as before shows that the refusal did not close and reopen the
        // prompt.
        EXPECT_EQ(w, prompt.data());
        QTest::keyClicks(w->findChild<QLineEdit*>(), "admin-pass");
        QTest::keyClick(w->findChild<QLineEdit*>(), Qt::Key_Return);
      },
      [&](QWidget* w) {
        EXPECT_EQ(w, list.data());
        EXPECT_FALSE(w->findChild<QPlainTextEdit*>()->isReadOnly()) << "editing";
        EXPECT_TRUE(buttonOf(w, "Сохранить общий")->isEnabled());
        EXPECT_FALSE(buttonOf(w, "Редактировать")->isEnabled());
        // The server refuses the save: what the administrator typed stays to send again.
        auto* edit = w->findChild<QPlainTextEdit*>();
        // Selected first so that the typing replaces the old list; the comparison after the save
        // expects the typed text alone.
        edit->selectAll();
        QTest::keyClicks(edit, "new.example");
        click("Сохранить общий")(w);
        EXPECT_EQ(edit->toPlainText().toStdString(), "new.example");
        // Like the login, this blocks until the history is closed again, so it has to be the last
        // step of the act.
        click("История")(w);
      },
      [&](QWidget* w) {
        EXPECT_EQ(w->parentWidget(), list.data());
        auto* versions = w->findChild<QListWidget*>();
        ASSERT_EQ(versions->count(), 2);
        EXPECT_EQ(versions->currentRow(), 0);
        // Long version lines are shown shortened: one character more than kShownLineChars is the
        // longest allowed.
        EXPECT_LE(versions->item(1)->text().size(), static_cast<qsizetype>(kShownLineChars + 1));
        // Rows of a list view are painted, not widgets of their own, so a click is sent to the
        // viewport at the centre of the row's rectangle.
        const QPoint row1 = versions->visualItemRect(versions->item(1)).center();
        QTest::mouseClick(versions->viewport(), Qt::LeftButton, {}, row1);
        EXPECT_TRUE(w->findChild<QPlainTextEdit*>()->toPlainText().startsWith("Версия 1 · "));
        // A single click only shows the version. Rolling back stays barred until the double click
        // below has compared it, though the login was already made.
        EXPECT_FALSE(buttonOf(w, "Откатить к версии")->isEnabled());
        QTest::mouseDClick(versions->viewport(), Qt::LeftButton, {}, row1);
        EXPECT_TRUE(buttonOf(w, "Откатить к версии")->isEnabled()) << "compared, logged in, not current";
        pressEsc(w);
      },
      [&](QWidget* w) {
        EXPECT_EQ(w, list.data());
        pressEsc(w);
      },
  };
  handled = 0;
  QPointer<QWidget> current;
  QTimer poll;
  QObject::connect(&poll, &QTimer::timeout, [&] {
    QDialog* d = innermost();
    // Comparing with the last one answered is enough to give a dialog several turns: after the
    // message box closes, the prompt is innermost again and differs from current, so it gets the
    // next act.
    if (d == nullptr || d == current.data() || handled >= acts.size()) return;
    current = d;
    // Off the poll's own timer, which does not fire again while an act waits in a nested dialog.
    QTimer::singleShot(0, d, [&acts, d, i = handled++] { acts[i](d); });
  });
  poll.start(5);
  QTimer watchdog;
  watchdog.setSingleShot(true);
  QObject::connect(&watchdog, &QTimer::timeout, [&] {
    // Closes from the inside out: rejecting the innermost dialog makes its parent the next one
    // found, until none is visible.
    while (QDialog* d = innermost()) {
      ADD_FAILURE() << "still open: " << d->windowTitle().toStdString();
      d->reject();
    }
  });
  watchdog.start(10000);
  showCommonDomainRulesFromGUI(vk::testing::scriptedRulesDialogDeps(prompts));
  // Proves that the whole script was played; a dialog that failed to appear would leave the count
  // short of the seven acts.
  EXPECT_EQ(handled, acts.size());
}

// The consent questions and the update offer: their message boxes, and that only Yes agrees.
struct QuestionCase {
  const char* name;
  // Shows the box and blocks until it is answered; true means agreed.
  std::function<bool()> ask;
  const char* title;
  std::string text;
  QMessageBox::Icon icon;
  // The button Enter must press; the expected answer of the Enter way is derived from it.
  QMessageBox::StandardButton byDefault;
};

TEST_F(PromptFixture, TheQuestionsAgreeOnlyOnYesAndTheirDefaultsAreSafe) {
  vk::testing::ConsentQuestions consent(prompts);
  vk::testing::UpdateOfferQuestion update(prompts);
  const QuestionCase questions[] = {
      {"program update", [&] { return update.ask(); }, kAppUpdateBoxTitle, update.text(), QMessageBox::Information,
       QMessageBox::Yes},
      {"TCP/IPv6", [&] { return consent.askIPv6(); }, kDNSIPv6ConsentTitle, dnsIPv6ConsentText(consent.ipv6),
       QMessageBox::Warning, QMessageBox::Yes},
      // Yes takes the risk: a stray Enter must not.
      {"risky driver", [&] { return consent.askDriver(); }, kRiskyDriverDialogTitle,
       riskyVPNDriverDialogText(consent.risky), QMessageBox::Critical, QMessageBox::No},
  };
  for (const QuestionCase& q : questions) {
    const auto button = [](QMessageBox::StandardButton which) {
      // The plain cast is enough because the act below has already checked that the window is a
      // message box before it runs the way of closing.
      return [which](QWidget* w) { QTest::mouseClick(static_cast<QMessageBox*>(w)->button(which), Qt::LeftButton); };
    };
    const struct {
      const char* name;
      Act close;
      bool yes;
    } ways[] = {
        {"Yes", button(QMessageBox::Yes), true},
        {"No", button(QMessageBox::No), false},
        {"Enter", pressEnter, q.byDefault == QMessageBox::Yes},
        {"Esc", pressEsc, false},
        {"close box", closeBox, false},
    };
    for (const auto& way : ways) {
      SCOPED_TRACE(std::string(q.name) + ": " + way.name);
      const bool yes = whileAnswering({[&](QWidget* w) {
                                        auto* box = qobject_cast<QMessageBox*>(w);
                                        ASSERT_NE(box, nullptr);
                                        EXPECT_TRUE(box->isModal());
                                        EXPECT_EQ(box->parentWidget(), &owner);
                                        EXPECT_EQ(box->windowTitle().toStdString(), q.title);
                                        EXPECT_EQ(box->text().toStdString(), q.text);
                                        EXPECT_EQ(box->icon(), q.icon);
                                        EXPECT_EQ(box->standardButtons(), QMessageBox::Yes | QMessageBox::No);
                                        EXPECT_EQ(box->defaultButton(), box->button(q.byDefault));
                                        // The closing step comes after the checks, since it ends
                                        // the loop that keeps the box alive.
                                        way.close(w);
                                      }},
                                      q.ask);
      EXPECT_EQ(handled, 1u);
      EXPECT_EQ(yes, way.yes);
    }
  }
}

// A consent that cannot be tied to this driver and computer is not kept: after Yes an error box
// says so, and the start does not go on.
TEST_F(PromptFixture, AnAgreedDriverRiskWithoutAFingerprintEndsInAnErrorBox) {
  vk::testing::ConsentQuestions consent(prompts);
  vk::testing::TempDir dir;
  // This store cannot tie the consent to a driver and computer, so agreeing alone must not be
  // enough to go on.
  const vpnDriverConsentStore store = vk::testing::storeWithoutFingerprint(dir.path());
  VeskConfig config = defaultConfig();
  std::string title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  const bool goOn = whileAnswering(
      {[](QWidget* w) { QTest::mouseClick(static_cast<QMessageBox*>(w)->button(QMessageBox::Yes), Qt::LeftButton); },
       [&](QWidget* w) {
         auto* box = static_cast<QMessageBox*>(w);
         // Copied out because the box may be gone once the loop ends; the comparisons follow after
         // the call.
         title = box->windowTitle().toStdString();
         text = box->text().toStdString();
         icon = box->icon();
         EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
         QTest::mouseClick(box->button(QMessageBox::Ok), Qt::LeftButton);
       }},
      [&] { return ensureRiskyVPNDriverConsent(consent.driverDialogs, store, &config, consent.risky); });
  // Two boxes were answered, the question and then the error. A count of 1 would mean that the
  // consent was lost without telling the user.
  EXPECT_EQ(handled, 2u);
  EXPECT_FALSE(goOn);
  EXPECT_EQ(title, kConsentNotSavedTitle);
  EXPECT_EQ(text, kConsentNotSavedText);
  EXPECT_EQ(icon, QMessageBox::Critical);
  // The config is passed by pointer, so a half-made consent would show here: neither the flag nor
  // the stored consent may be set after the failure.
  EXPECT_FALSE(config.AllowRiskyVPNDriver);
  EXPECT_TRUE(config.RiskyVPNDriverConsent.empty());
}

}  // namespace
}  // namespace vk::gui
