/*
 * Builds real widgets from small description trees and from the main window's own description, and
 * checks which slots buildWidgets reports, which signals run handlers, and how sizes, fonts, focus
 * and handles behave. The fixture supplies the application object and, through mainWindowOn, a
 * shown and active main window turned to a wanted page. A successfully built root goes into a
 * unique_ptr, since BuiltWidgets holds it as a plain pointer. Focus tests pump events until the
 * focus has arrived before they go on.
 */
#include "gui/qt/widget_builder.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest/QTest>
#include <algorithm>
#include <memory>

#include "gui/qt/gui_test_support.h"
#include "gui/qt/monospaced_font_check.h"
#include "gui/qt/widgets.h"
#include "guiviews/framework/main_window_description.h"
#include "support/monospaced_text.h"

namespace vk::gui {
namespace {

struct BuilderFixture : ::testing::Test {
  void SetUp() override { qttest::testApplication(); }

  // The advanced layout of the main window, with the page that holds `shownOn` in front.
  static std::pair<Result<BuiltWidgets>, std::unique_ptr<QWidget>> mainWindowOn(const char* shownOn) {
    const UINode description = mainWindowDescription({});
    std::map<std::string, UIAction> actions;
    // Each handler gets a do-nothing action, as a button whose action is missing from the map
    // would be built disabled.
    for (const std::string& handler : handlerNames(description)) actions[handler] = [] {};
    auto built = buildWidgets(description, actions);
    if (!built) return {std::move(built), nullptr};
    // The pair's second member owns the window and is destroyed before the first, so the widgets
    // go before their handles.
    std::unique_ptr<QWidget> root(built->root);
    built->slot("simpleModeBody")->hide();
    built->slot("advancedSplitter")->show();
    QWidget* shown = built->widget(shownOn);
    // Tab widgets can be nested, so every one that contains the target is turned to the page
    // holding it.
    for (QTabWidget* tabs : root->findChildren<QTabWidget*>()) {
      for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->widget(i)->isAncestorOf(shown)) tabs->setCurrentIndex(i);
      }
    }
    root->show();
    // A widget has the keyboard focus only inside the active window, so hasFocus() would stay
    // false without this.
    QApplication::setActiveWindow(root.get());
    return {std::move(built), std::move(root)};
  }
};

TEST_F(BuilderFixture, ReportsEverySlotThatNoWidgetFills) {
  // Only the two spacers are without a widget; the label fills its slot, so it is not in the
  // message. The names come in tree order.
  UINode bad = uiColumn({uiLabel("a").named("kept"), uiSpacer().named("gap"), uiVSpacer().named("tail")});
  auto built = buildWidgets(bad, {});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message(), "unfilled slots: gap, tail");

  // The label takes the slot and the button is the repeat. The name does have a handle, so the
  // error is about duplicates and not about an unfilled slot.
  UINode twice = uiColumn({uiLabel("a").named("same"), uiButton("b").named("same")});
  built = buildWidgets(twice, {});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message(), "slots filled twice: same");
}

TEST_F(BuilderFixture, HandlersRunOnUserSignalsOnlyAndMissingActionsDisableButtons) {
  int clicks = 0, toggles = 0, edits = 0, ruleEdits = 0;
  const std::map<std::string, UIAction> actions = {{"click", [&] { ++clicks; }},
                                                   {"toggle", [&] { ++toggles; }},
                                                   {"edit", [&] { ++edits; }},
                                                   {"rules", [&] { ++ruleEdits; }}};
  // Covers a button with an action, one whose action is not in the map and one that names none;
  // only the second must be disabled.
  UINode tree = uiColumn({
      uiButton("ready").named("ready").on("click"),
      uiButton("later").named("later").on("notYetBuilt"),
      uiButton("plain").named("plain"),
      uiCheckBox("box").named("box").on("toggle"),
      uiLineEdit("text").named("edit").on("edit"),
      uiTextEditor("rules").named("rules").on("rules"),
  });
  auto built = buildWidgets(tree, actions);
  ASSERT_TRUE(built) << built.error().message();
  std::unique_ptr<QWidget> root(built->root);
  EXPECT_TRUE(built->as<QPushButton>("ready")->isEnabled());
  EXPECT_FALSE(built->as<QPushButton>("later")->isEnabled());
  EXPECT_TRUE(built->as<QPushButton>("plain")->isEnabled());

  // setChecked emits toggled and setText emits textChanged; the handlers hang on clicked and
  // textEdited, so both calls pass unnoticed.
  built->as<QCheckBox>("box")->setChecked(true);
  built->as<QLineEdit>("edit")->setText("set in code");
  // A multi-line box reports the program's texts as it reports typing; the slot's are quiet.
  built->slot("rules")->setText("a.example\r\nb.example");
  EXPECT_EQ(built->slot("rules")->text(), "a.example\r\nb.example");
  EXPECT_EQ(toggles + edits + ruleEdits, 0);

  built->as<QPushButton>("ready")->click();
  // click() on a disabled button does nothing, and its action is absent from the map anyway, so
  // clicks ends at 1 after the two calls.
  built->as<QPushButton>("later")->click();
  built->as<QCheckBox>("box")->click();
  // Each key is one edit: the two letters here give edits 2, the single letter below gives
  // ruleEdits 1.
  QTest::keyClicks(built->as<QLineEdit>("edit"), "ab");
  QTest::keyClicks(built->as<QPlainTextEdit>("rules"), "c");
  EXPECT_EQ(ruleEdits, 1);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(toggles, 1);
  EXPECT_EQ(edits, 2);
}

TEST_F(BuilderFixture, LabelsArePlainTextAndNamedOnesElide) {
  // Read as rich text, both captions would lose their angle brackets as tags.
  UINode tree = uiColumn({uiLabel("<nil>").named("plain"), uiLabel("<b>x</b>").named("cut").elided()});
  auto built = buildWidgets(tree, {});
  ASSERT_TRUE(built);
  std::unique_ptr<QWidget> root(built->root);
  auto* plain = built->as<QLabel>("plain");
  EXPECT_EQ(plain->textFormat(), Qt::PlainText);
  EXPECT_EQ(plain->text(), "<nil>");
  auto* cut = built->as<ElidedLabel>("cut");
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->textFormat(), Qt::PlainText);
  // A zero minimum lets a layout squeeze the label to any width, where its text is elided instead
  // of holding the window wide.
  EXPECT_EQ(cut->minimumSizeHint().width(), 0);

  // A fact of several lines keeps them, each cut on its own where it is too long.
  const QFontMetrics m = cut->fontMetrics();
  const QString longLine = "Применено службой: ревизия 3 · 17.12.2026 08:23:19 · причина: запуск службы";
  // Half the measured width guarantees that this line has to be cut, whatever font the machine
  // supplies.
  const int width = m.horizontalAdvance(longLine) / 2;
  // Three CR LF pairs make four lines, the third of them empty; each is measured by itself, so the
  // short ones come back whole.
  const QString shown = ElidedLabel::elidedLines(m, "DNS\r\n" + longLine + "\r\n\r\nКэш", width);
  const QStringList lines = shown.split('\n');
  ASSERT_EQ(lines.size(), 4) << shown.toStdString();
  EXPECT_EQ(lines[0], "DNS");
  EXPECT_TRUE(lines[1].endsWith(QChar(0x2026))) << lines[1].toStdString();
  // Without its final ellipsis the cut line must be a prefix of the original, so the cut is at the
  // end and not in the middle.
  EXPECT_TRUE(longLine.startsWith(lines[1].chopped(1))) << lines[1].toStdString();
  EXPECT_LE(m.horizontalAdvance(lines[1]), width);
  EXPECT_EQ(lines[2], "");
  EXPECT_EQ(lines[3], "Кэш");
}

TEST_F(BuilderFixture, SizesFontsAndStatesReachTheWidgets) {
  UINode tree = uiColumn({
      uiButton("b").named("b").minW(135).disabled().tip("wait"),
      uiLineEdit().named("e").minW(90).maxW(115).hint("example.com"),
      uiReportBox("r").named("r").font("Consolas", 9),
      uiReportBox("table").named("table").unwrapped(),
      uiLabel("h").named("h").boldAt(10),
      uiLamp().named("lamp"),
      uiListBox({"one", "two"}).named("list"),
      uiCheckBox("c").named("c").ticked(true).hidden(),
  });
  auto built = buildWidgets(tree, {});
  ASSERT_TRUE(built);
  std::unique_ptr<QWidget> root(built->root);
  EXPECT_EQ(built->widget("b")->minimumWidth(), 135);
  EXPECT_FALSE(built->widget("b")->isEnabled());
  EXPECT_EQ(built->widget("b")->toolTip(), "wait");
  EXPECT_EQ(built->widget("e")->maximumWidth(), 115);
  EXPECT_EQ(built->as<QLineEdit>("e")->placeholderText(), "example.com");
  // The size must hold even where Consolas is not installed and fixedPitchFont chose another
  // family.
  EXPECT_EQ(built->widget("r")->font().pointSize(), 9);
  EXPECT_EQ(built->as<QPlainTextEdit>("r")->lineWrapMode(), QPlainTextEdit::WidgetWidth);
  EXPECT_EQ(built->as<QPlainTextEdit>("table")->lineWrapMode(), QPlainTextEdit::NoWrap);
  EXPECT_EQ(built->as<QPlainTextEdit>("table")->horizontalScrollBarPolicy(), Qt::ScrollBarAsNeeded);
  EXPECT_TRUE(built->widget("h")->font().bold());
  EXPECT_EQ(built->widget("lamp")->size(), QSize(16, 16));
  EXPECT_EQ(built->as<StatusLamp>("lamp")->level.load(), 0);
  EXPECT_TRUE(built->as<QCheckBox>("c")->isChecked());
  // isHidden() tells the widget's own flag; isVisible() would be false for every widget here,
  // since the root was never shown.
  EXPECT_TRUE(built->widget("c")->isHidden());
  EXPECT_EQ(built->widget("r")->objectName(), "r");
}

// The window's fixed-width boxes draw Russian text and the live table's rules in the font they
// got (its own glyphs, not a fallback's), and that font has a fixed pitch.
TEST_F(BuilderFixture, TheFixedWidthBoxesGetAFixedPitchFontHoldingCyrillicAndTheTableSigns) {
  MainWindowInputs in;
  in.config = normalizeConfigValues(defaultConfig());
  const UINode description = mainWindowDescription(in);
  auto built = buildWidgets(description, {});
  ASSERT_TRUE(built);
  std::unique_ptr<QWidget> root(built->root);
  const std::vector<std::string> boxes = testing::fontBoxes(description);
  // Makes sure the loop below has something to test: with an empty list it would pass without
  // looking at a font.
  for (const char* needed : {"dnsLiveLogBox", "diagnosticsReportBox"}) {
    EXPECT_NE(std::find(boxes.begin(), boxes.end(), needed), boxes.end()) << needed;
  }
  const QString sample = QString::fromUtf8(testing::kMonospacedSample);
  for (const std::string& name : boxes) {
    EXPECT_TRUE(qttest::fixedPitchFontHolding(built->widget(name)->font(), sample)) << name;
  }
}

// A label that wraps keeps its text in one line where the row has the room, and wraps it, word
// by word, where the row is squeezed.
TEST_F(BuilderFixture, AWrappedLabelTakesOneLineWhereItFitsAndWrapsWhereItDoesNot) {
  UINode tree = uiRow(8, {uiLabel("Срок хранения маршрута, мин:").named("l"), uiLineEdit("60").named("e").minW(70)});
  auto built = buildWidgets(tree, {});
  ASSERT_TRUE(built);
  std::unique_ptr<QWidget> root(built->root);
  auto* label = built->as<QLabel>("l");
  ASSERT_TRUE(label->wordWrap());
  const QFontMetrics fm(label->font());
  root->resize(600, 80);
  root->show();
  QApplication::processEvents();
  EXPECT_GE(label->width(), fm.horizontalAdvance(label->text()));
  // One line is little more than one lineSpacing high and two lines are at least two, so this
  // bound tells them apart.
  EXPECT_LT(label->heightForWidth(label->width()), 2 * fm.lineSpacing());

  // The minimum size hint is the narrowest the layout asks for, which puts the label below its
  // one-line width.
  root->resize(root->minimumSizeHint().width(), 120);
  QApplication::processEvents();
  EXPECT_LT(label->width(), fm.horizontalAdvance(label->text()));
  // No single word is wider than the label, so each break can fall at a space and no word is cut.
  for (const QString& word : label->text().split(' ')) EXPECT_LE(fm.horizontalAdvance(word), label->width());
  EXPECT_GE(label->height(), label->heightForWidth(label->width()));
}

// The toolkit-free handles: what a flow sets shows in the widget and reads back as it was set,
// with no handler run; multi-line boxes speak CR LF.
TEST_F(BuilderFixture, SlotHandlesDriveTheWidgetsWithoutRunningHandlers) {
  int handled = 0;
  const std::map<std::string, UIAction> actions = {{"any", [&] { ++handled; }}};
  UINode tree = uiColumn({
      uiLabel("метка").named("label"),
      uiButton("кнопка").named("button").on("any"),
      uiCheckBox("флажок").named("check").on("any"),
      uiLineEdit().named("edit").on("any"),
      uiTextEditor().named("editor"),
      uiListBox({"a", "b"}).named("list"),
      uiLamp().named("lamp"),
      uiGroup("группа", {}).named("group"),
  });
  auto built = buildWidgets(tree, actions);
  ASSERT_TRUE(built);
  std::unique_ptr<QWidget> root(built->root);
  const UISlots& handles = *built;
  ASSERT_EQ(handles.slot("nothing"), nullptr);
  // These kinds carry one plain text and share the same setters; the editor, list and lamp have
  // contents of their own and follow below.
  for (const char* name : {"label", "button", "check", "edit", "group"}) {
    UISlot* s = handles.slot(name);
    ASSERT_NE(s, nullptr) << name;
    s->setText(std::string("Текст ") + name);
    EXPECT_EQ(s->text(), std::string("Текст ") + name);
    s->setToolTip("подсказка");
    EXPECT_EQ(s->toolTip(), "подсказка");
    s->setEnabled(false);
    EXPECT_FALSE(s->enabled());
    EXPECT_FALSE(built->widget(name)->isEnabled());
    s->hide();
    EXPECT_FALSE(s->visible());
    EXPECT_TRUE(built->widget(name)->isHidden());
    s->show();
    // visible() is true here although the root was never shown: it stands for the widget's own
    // state, not for being on screen.
    EXPECT_TRUE(s->visible());
  }
  EXPECT_EQ(built->as<QLabel>("label")->text(), "Текст label");
  EXPECT_EQ(handles.slot("label")->kind(), UIKind::label);

  handles.slot("check")->setChecked(true);
  EXPECT_TRUE(handles.slot("check")->checked());
  EXPECT_TRUE(built->as<QCheckBox>("check")->isChecked());

  handles.slot("editor")->setText("one\r\ntwo");
  // Qt keeps a bare LF between lines; the slot turns it back into CR LF on reading.
  EXPECT_EQ(built->as<QPlainTextEdit>("editor")->toPlainText(), "one\ntwo");
  EXPECT_EQ(handles.slot("editor")->text(), "one\r\ntwo");

  UISlot* list = handles.slot("list");
  EXPECT_EQ(list->items(), (std::vector<std::string>{"a", "b"}));
  built->as<QListWidget>("list")->setCurrentRow(1);
  EXPECT_EQ(list->selectedIndex(), 1);
  // Replacing the items drops the selection, so row 1 does not carry over to an unrelated new
  // entry.
  list->setItems({"x", "y", "z"});
  EXPECT_EQ(list->items(), (std::vector<std::string>{"x", "y", "z"}));
  EXPECT_EQ(list->selectedIndex(), -1);
  list->setSelectedIndex(2);
  EXPECT_EQ(list->selectedIndex(), 2);
  EXPECT_EQ(built->as<QListWidget>("list")->currentRow(), 2);
  // 3 is one past the last of the three items and -1 means none. Row 1 is selected first, so a
  // call that did nothing would leave 1 and fail.
  for (const int outside : {3, -1}) {
    list->setSelectedIndex(1);
    list->setSelectedIndex(outside);
    EXPECT_EQ(list->selectedIndex(), -1) << outside;
  }

  handles.slot("lamp")->setLampLevel(2);
  EXPECT_EQ(built->as<StatusLamp>("lamp")->level.load(), 2);
  EXPECT_EQ(handles.slot("lamp")->lampLevel(), 2);
  handles.slot("label")->setTextColor(RGB{1, 2, 3});
  EXPECT_EQ(built->widget("label")->palette().color(QPalette::WindowText), QColor(1, 2, 3));
  // Calls that do not fit the kind do nothing.
  handles.slot("label")->setChecked(true);
  EXPECT_FALSE(handles.slot("label")->checked());
  EXPECT_EQ(handles.slot("button")->selectedIndex(), -1);
  // Covers the whole test: the button, check box and edit were changed in code many times and none
  // of it ran their shared action.
  EXPECT_EQ(handled, 0);

  // A handle outlives its widget harmlessly.
  UISlot* label = handles.slot("label");
  // Deleting a child takes it out of root's children, so root does not delete it again later. The
  // handle then reads as empty text.
  delete built->widget("label");
  label->setText("later");
  EXPECT_EQ(label->text(), "");
}

// A start pressed by keyboard on the DNS page disables its own button and its neighbours for a
// while: the keyboard moves on to the next button, never into the gateway's line with its text
// selected, where the next key would replace it.
TEST_F(BuilderFixture, AButtonDisabledWithTheFocusHandsItToTheNextButtonNotIntoAField) {
  auto [built, root] = mainWindowOn("dnsProxyStartButton");
  ASSERT_TRUE(built) << built.error().message();
  // A field the keyboard reaches with its text selected shows it.
  built->as<QLineEdit>("gatewayEdit")->setText("127.0.10.1");
  QWidget* start = built->widget("dnsProxyStartButton");
  // A disabled widget refuses setFocus, so the button is enabled whatever state the description
  // gave it.
  built->slot("dnsProxyStartButton")->setEnabled(true);
  start->setFocus(Qt::TabFocusReason);
  ASSERT_TRUE(qttest::pumpUntil([&] { return start->hasFocus(); }));
  // The start button loses the focus first; the next two are then disabled in turn, so the focus
  // must move on again if it landed on one of them.
  for (const char* name : {"dnsProxyStartButton", "dnsProxyStopButton", "dnsRestoreButton"}) {
    built->slot(name)->setEnabled(false);
  }
  QWidget* now = QApplication::focusWidget();
  ASSERT_NE(now, nullptr) << "the window is left with no focus";
  EXPECT_TRUE(qobject_cast<QAbstractButton*>(now) != nullptr) << now->metaObject()->className();
  EXPECT_TRUE(now->isEnabled() && now->isVisible());
  // Focus arriving by Tab selects a line edit's whole text, so a field that had taken it would
  // show the gateway here.
  EXPECT_EQ(built->as<QLineEdit>("gatewayEdit")->selectedText().toStdString(), "");
  EXPECT_FALSE(built->widget("gatewayEdit")->hasFocus());
}

// «Остановить» on the service page goes busy while its task runs and asks first: the keyboard
// waits on «Обновить» meanwhile and comes back once the task ends, unless the user moved it.
TEST_F(BuilderFixture, TheButtonThatStartedATaskTakesTheKeyboardBackWhenEnabledAgain) {
  for (const bool userMoved : {false, true}) {
    SCOPED_TRACE(userMoved ? "the user moved on" : "left where it was handed");
    auto [built, root] = mainWindowOn("serviceStopButton");
    ASSERT_TRUE(built) << built.error().message();
    QWidget* stop = built->widget("serviceStopButton");
    built->slot("serviceStopButton")->setEnabled(true);
    stop->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(qttest::pumpUntil([&] { return stop->hasFocus(); }));
    built->slot("serviceStopButton")->setEnabled(false);
    // The hand-over happens inside setEnabled, so no events need pumping before this check.
    ASSERT_TRUE(built->widget("serviceRefreshButton")->hasFocus());
    // Tab takes the focus off the button that was only minding it; whatever control it reaches
    // must keep it after the task.
    if (userMoved) QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    QWidget* moved = QApplication::focusWidget();
    built->slot("serviceStopButton")->setEnabled(true);
    EXPECT_EQ(QApplication::focusWidget(), userMoved ? moved : stop)
        << QApplication::focusWidget()->metaObject()->className();
  }
}

// The rule editors of both layouts pass Tab on as every other control does: it moves between
// controls, both ways, and never goes into the rules; Ctrl+Tab leaves the editor's page for the
// next one.
TEST_F(BuilderFixture, TabLeavesTheRuleEditorsBothWaysAndCtrlTabTurnsThePage) {
  const UINode description = mainWindowDescription({});
  std::map<std::string, UIAction> actions;
  int ruleEdits = 0;
  for (const std::string& handler : handlerNames(description)) {
    // Counts only the rule editors' handlers, told by their prefix; the rest do nothing but keep
    // their buttons enabled.
    actions[handler] = handler.starts_with("domainRulesEditorChanged:") ? UIAction([&] { ++ruleEdits; }) : [] {};
  }
  auto built = buildWidgets(description, actions);
  ASSERT_TRUE(built) << built.error().message();
  std::unique_ptr<QWidget> root(built->root);
  root->show();
  QApplication::setActiveWindow(root.get());
  for (int editor = 0; editor < 3; ++editor) {
    const std::string slot = slotOf("domainRuleEditors", editor);
    SCOPED_TRACE(slot);
    auto* rules = built->as<QPlainTextEdit>(slot);
    const bool simple = slot == simpleLayoutSlots().ruleEditor;
    built->slot("simpleModeBody")->setVisible(simple);
    built->slot("advancedSplitter")->setVisible(!simple);
    // Stays null for an editor on no tab page; the Ctrl+Tab part is then skipped.
    QTabWidget* page = nullptr;
    for (QTabWidget* tabs : root->findChildren<QTabWidget*>()) {
      for (int i = 0; i < tabs->count(); ++i) {
        if (tabs->widget(i)->isAncestorOf(rules)) {
          tabs->setCurrentIndex(i);
          page = tabs;
        }
      }
    }
    ASSERT_TRUE(qttest::pumpUntil([&] { return rules->isVisible(); }));
    rules->setFocus(Qt::MouseFocusReason);
    ASSERT_TRUE(qttest::pumpUntil([&] { return rules->hasFocus(); }));
    // Forgets any change reported before the typing, so the count below is that of the keys alone.
    ruleEdits = 0;
    QTest::keyClicks(rules, "a.example");
    QTest::keyClick(rules, Qt::Key_Tab);
    EXPECT_FALSE(rules->hasFocus()) << "Tab stays in the editor";
    QWidget* after = QApplication::focusWidget();
    ASSERT_NE(after, nullptr);
    // Qt delivers Shift+Tab as Key_Backtab with the Shift modifier.
    QTest::keyClick(after, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_TRUE(rules->hasFocus()) << "Shift+Tab does not come back";
    QTest::keyClick(rules, Qt::Key_Backtab, Qt::ShiftModifier);
    EXPECT_FALSE(rules->hasFocus()) << "Shift+Tab stays in the editor";
    EXPECT_EQ(rules->toPlainText().toStdString(), "a.example");
    // The typed "a.example" has 9 characters, one textChanged each; Tab and Shift+Tab must add
    // none.
    EXPECT_EQ(ruleEdits, 9) << "only the typed letters change the rules";
    if (page == nullptr) continue;
    // Shift+Tab left the editor above, so it needs the focus again for Ctrl+Tab to start from it.
    rules->setFocus(Qt::MouseFocusReason);
    const int before = page->currentIndex();
    QTest::keyClick(rules, Qt::Key_Tab, Qt::ControlModifier);
    EXPECT_NE(page->currentIndex(), before) << "Ctrl+Tab does not turn the page";
    EXPECT_EQ(rules->toPlainText().toStdString(), "a.example");
    rules->clear();
  }
}

// A keyboard user who tabs into a read-only report box sees that it has the keyboard, as in every
// other box: its caret shows, and arrows and Shift select its text for copying.
TEST_F(BuilderFixture, AReadOnlyReportBoxTakenByTabShowsItsCaret) {
  // A steady caret: the grab must not meet it blinked off.
  const int flashTime = QApplication::cursorFlashTime();
  QApplication::setCursorFlashTime(0);
  // A failed ASSERT returns from the test at once; the destructor restores the flash time on that
  // path too.
  struct RestoreFlash {
    int time;
    ~RestoreFlash() { QApplication::setCursorFlashTime(time); }
  } restore{flashTime};
  for (const std::string& name : {std::string("diagnosticsReportBox"), slotOf("simpleReportBoxes", 1)}) {
    SCOPED_TRACE(name);
    auto [built, root] = mainWindowOn(name.c_str());
    ASSERT_TRUE(built) << built.error().message();
    auto* box = built->as<QPlainTextEdit>(name);
    built->slot(name)->setText("Диагностика Vardelkin\r\nИтог: Система в норме");
    ASSERT_TRUE(box->isReadOnly());
    EXPECT_TRUE(box->textInteractionFlags() & Qt::TextSelectableByKeyboard);
    // Walks the focus chain backwards to the nearest control that Tab can stop at. Reaching the
    // box again means that there is none, which ends the loop and fails the assertion.
    QWidget* before = box->previousInFocusChain();
    while (before != box && !((before->focusPolicy() & Qt::TabFocus) && before->isVisible() && before->isEnabled())) {
      before = before->previousInFocusChain();
    }
    ASSERT_NE(before, box);
    before->setFocus(Qt::TabFocusReason);
    ASSERT_TRUE(qttest::pumpUntil([&] { return before->hasFocus(); }));
    // The picture without the focus is the yardstick: the text does not change in between, so a
    // difference after Tab comes from how the box shows its focus.
    const QImage unfocused = box->grab().toImage();
    QTest::keyClick(before, Qt::Key_Tab);
    ASSERT_TRUE(qttest::pumpUntil([&] { return box->hasFocus(); })) << "Tab passes the box by";
    EXPECT_NE(box->grab().toImage(), unfocused) << "the focused box looks as it did without the focus";
    // The caret stands at the start of the first line, so Shift+End selects that line and not the
    // second.
    QTest::keyClick(box, Qt::Key_End, Qt::ShiftModifier);
    EXPECT_EQ(box->textCursor().selectedText().toStdString(), "Диагностика Vardelkin");
    EXPECT_EQ(box->toPlainText().toStdString(), "Диагностика Vardelkin\nИтог: Система в норме");
  }
}

// Enter in the domain's line runs its test, as the button beside it does.
TEST_F(BuilderFixture, EnterInTheDomainLineRunsItsTest) {
  const UINode description = mainWindowDescription({});
  std::map<std::string, UIAction> actions;
  std::vector<std::string> ran;
  for (const std::string& handler : handlerNames(description))
    actions[handler] = [&ran, handler] { ran.push_back(handler); };
  auto built = buildWidgets(description, actions);
  ASSERT_TRUE(built) << built.error().message();
  std::unique_ptr<QWidget> root(built->root);
  QTest::keyClicks(built->as<QLineEdit>("dnsTestDomainEdit"), "example.com");
  // Typing may have run the line's own edit handler; clearing leaves only what Enter runs.
  ran.clear();
  QTest::keyClick(built->as<QLineEdit>("dnsTestDomainEdit"), Qt::Key_Return);
  EXPECT_EQ(ran, std::vector<std::string>{"testDNSDomainFromGUI"});
}

}  // namespace
}  // namespace vk::gui
