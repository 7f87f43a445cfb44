#include "guiviews/framework/ui_setters.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/fake_ui_slots.h"
#include "support/manual_ui.h"

namespace vk {
namespace {

using testing::FakeSlot;

struct SettersFixture : ::testing::Test {
  void SetUp() override {
    dispatch.attachMainWindow(ui);
    dispatch.setGUIThread(std::this_thread::get_id());
  }
  // Runs fn on a thread that is not the GUI thread, so its work is posted.
  template <class Fn>
  void offGUI(Fn fn) {
    std::thread(fn).join();
  }

  testing::ManualUI ui;
  GUIDispatch dispatch;
  FakeSlot label, box{UIKind::reportBox}, lamp{UIKind::lamp};
};

TEST_F(SettersFixture, OnlyTheNewestTextPerSlotIsAppliedOnTheGUIThread) {
  offGUI([&] {
    setLabelText(dispatch, &label, "first");
    setLabelText(dispatch, &label, "second");
    setTextEditText(dispatch, &box, "one\r\ntwo");
  });
  EXPECT_EQ(label.textWrites, 0) << "applied only by the GUI thread";
  EXPECT_EQ(ui.runPosted(), 2);
  EXPECT_EQ(label.text(), "second");
  EXPECT_EQ(label.toolTip(), "second");
  EXPECT_EQ(label.textWrites, 1);
  EXPECT_EQ(box.text(), "one\r\ntwo");
  EXPECT_EQ(box.toolTip(), "");

  // On the GUI thread the text is applied at once.
  setLabelText(dispatch, &label, "<nil>");
  EXPECT_EQ(label.text(), "<nil>");
  setLabelText(dispatch, nullptr, "ignored");
  setTextEditText(dispatch, nullptr, "ignored");
  EXPECT_EQ(ui.runPosted(), 0);
}

TEST_F(SettersFixture, AStatusLineTakesTheLevelsColourAndKeepsItsTooltip) {
  label.setToolTip("kept");
  struct Case {
    int level;
    RGB color;
  };
  const Case cases[] = {
      {0, {150, 25, 25}}, {1, {20, 80, 20}}, {2, {125, 75, 0}}, {3, {85, 90, 100}}, {7, {25, 25, 25}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.level);
    offGUI([&] { setStatusLineState(dispatch, &lamp, &label, c.level, "DNS: уровень"); });
    ui.runPosted();
    EXPECT_EQ(lamp.lampLevel(), c.level);
    EXPECT_EQ(label.color, c.color);
    EXPECT_EQ(label.text(), "DNS: уровень");
    EXPECT_EQ(label.toolTip(), "kept");
  }
  // Keyed by the lamp: two lines posted for one lamp apply the newer; a line without a label
  // still repaints its lamp.
  const int repaints = lamp.repaints;
  offGUI([&] {
    setStatusLineState(dispatch, &lamp, &label, 1, "older");
    setStatusLineState(dispatch, &lamp, nullptr, 2, "newer");
  });
  EXPECT_EQ(ui.runPosted(), 1);
  EXPECT_EQ(lamp.repaints, repaints + 1);
  EXPECT_EQ(lamp.lampLevel(), 2);
  EXPECT_EQ(label.text(), "DNS: уровень");
}

TEST_F(SettersFixture, NothingIsAppliedOnceTheGUIExits) {
  offGUI([&] { setLabelText(dispatch, &label, "pending"); });
  dispatch.guiExiting = true;
  offGUI([&] { setStatusLineState(dispatch, &lamp, &label, 1, "late"); });
  ui.runPosted();
  EXPECT_EQ(label.textWrites, 0);
  EXPECT_EQ(lamp.repaints, 0);
}

}  // namespace
}  // namespace vk
