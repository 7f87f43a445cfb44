/*
 * Runs buildWidgets on small description trees and checks slots, handlers, text format and widget
 * properties. Successful builds are asserted before any slot is used, and since no parent is
 * passed, the test takes the root into a unique_ptr that deletes the whole widget tree at the end.
 */
#include "gui/widget_builder.h"

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest/QTest>
#include <memory>

#include "gui/gui_test_support.h"
#include "gui/widgets.h"

namespace vk::gui {
namespace {

struct BuilderFixture : ::testing::Test {
  void SetUp() override { qttest::testApplication(); }
};

TEST_F(BuilderFixture, ReportsEverySlotThatNoWidgetFills) {
  // Spacers accept a name but yield no widget, so both are reported, while the filled "kept" stays
  // out of the message.
  UINode bad = uiColumn({uiLabel("a").named("kept"), uiSpacer().named("gap"), uiVSpacer().named("tail")});
  auto built = buildWidgets(bad, {});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message(), "unfilled slots: gap, tail");

  UINode twice = uiColumn({uiLabel("a").named("same"), uiButton("b").named("same")});
  built = buildWidgets(twice, {});
  ASSERT_FALSE(built);
  EXPECT_EQ(built.error().message(), "slots filled twice: same");
}

TEST_F(BuilderFixture, HandlersRunOnUserSignalsOnlyAndMissingActionsDisableButtons) {
  int clicks = 0, toggles = 0, edits = 0;
  const std::map<std::string, UIAction> actions = {
      {"click", [&] { ++clicks; }}, {"toggle", [&] { ++toggles; }}, {"edit", [&] { ++edits; }}};
  // "later" names an action absent from the map and comes out disabled; "plain" names none and
  // stays enabled.
  UINode tree = uiColumn({
      uiButton("ready").named("ready").on("click"),
      uiButton("later").named("later").on("notYetBuilt"),
      uiButton("plain").named("plain"),
      uiCheckBox("box").named("box").on("toggle"),
      uiLineEdit("text").named("edit").on("edit"),
  });
  auto built = buildWidgets(tree, actions);
  ASSERT_TRUE(built) << built.error().message();
  std::unique_ptr<QWidget> root(built->root);
  EXPECT_TRUE(built->as<QPushButton>("ready")->isEnabled());
  EXPECT_FALSE(built->as<QPushButton>("later")->isEnabled());
  EXPECT_TRUE(built->as<QPushButton>("plain")->isEnabled());

  // setChecked emits toggled and setText emits textChanged; a handler bound to either would lift
  // the sum above 0.
  built->as<QCheckBox>("box")->setChecked(true);
  built->as<QLineEdit>("edit")->setText("set in code");
  EXPECT_EQ(toggles + edits, 0);

  built->as<QPushButton>("ready")->click();
  // click() does nothing on a disabled button, so clicks stays at 1.
  built->as<QPushButton>("later")->click();
  built->as<QCheckBox>("box")->click();
  // textEdited fires once per typed character, so "ab" makes 2 edits.
  QTest::keyClicks(built->as<QLineEdit>("edit"), "ab");
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(toggles, 1);
  EXPECT_EQ(edits, 2);
}

TEST_F(BuilderFixture, LabelsArePlainTextAndNamedOnesElide) {
  UINode tree = uiColumn({uiLabel("<nil>").named("plain"), uiLabel("<b>x</b>").named("cut").elided()});
  auto built = buildWidgets(tree, {});
  ASSERT_TRUE(built);
  std::unique_ptr<QWidget> root(built->root);
  auto* plain = built->as<QLabel>("plain");
  EXPECT_EQ(plain->textFormat(), Qt::PlainText);
  EXPECT_EQ(plain->text(), "<nil>");
  // as() is a dynamic_cast, so a non-null result proves that elided() produced an ElidedLabel and
  // not a plain QLabel.
  auto* cut = built->as<ElidedLabel>("cut");
  ASSERT_NE(cut, nullptr);
  EXPECT_EQ(cut->textFormat(), Qt::PlainText);
  EXPECT_EQ(cut->minimumSizeHint().width(), 0);
}

TEST_F(BuilderFixture, SizesFontsAndStatesReachTheWidgets) {
  UINode tree = uiColumn({
      uiButton("b").named("b").minW(135).disabled().tip("wait"),
      uiLineEdit().named("e").minW(90).maxW(115).hint("example.com"),
      uiReportBox("r").named("r").font("Consolas", 9),
      uiLabel("h").named("h").boldAt(10),
      uiLamp().named("lamp"),
      uiListBox({"one", "two"}).named("list"),
      uiCheckBox("c").named("c").ticked(true).hidden(),
  });
  auto built = buildWidgets(tree, {});
  ASSERT_TRUE(built);
  std::unique_ptr<QWidget> root(built->root);
  EXPECT_EQ(built->slot("b")->minimumWidth(), 135);
  EXPECT_FALSE(built->slot("b")->isEnabled());
  EXPECT_EQ(built->slot("b")->toolTip(), "wait");
  EXPECT_EQ(built->slot("e")->maximumWidth(), 115);
  EXPECT_EQ(built->as<QLineEdit>("e")->placeholderText(), "example.com");
  // Checks the size and not the family, since Consolas need not be installed where the test runs.
  EXPECT_EQ(built->slot("r")->font().pointSize(), 9);
  EXPECT_TRUE(built->slot("h")->font().bold());
  // Holds without any layout pass, because the lamp fixes its size in its constructor.
  EXPECT_EQ(built->slot("lamp")->size(), QSize(16, 16));
  EXPECT_EQ(built->as<StatusLamp>("lamp")->level.load(), 0);
  EXPECT_TRUE(built->as<QCheckBox>("c")->isChecked());
  // The root is never shown, so isVisible() would be false for every widget here; isHidden() tells
  // an explicitly hidden one apart.
  EXPECT_TRUE(built->slot("c")->isHidden());
  EXPECT_EQ(built->slot("r")->objectName(), "r");
}

}  // namespace
}  // namespace vk::gui
