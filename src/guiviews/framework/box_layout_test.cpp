// The box layout's rules as pure cases, with a measurer of 7 pixels per code point and 15 per
// line at 96 DPI (11 and 23 at 144).
#include "guiviews/framework/box_layout.h"

#include <gtest/gtest.h>

#include <optional>

#include "support/fixed_advance_measurer.h"

namespace vk {
namespace {

using testing::FixedAdvanceMeasurer;

struct BoxCase {
  const char* name;
  UINode root;
  int dpi;
  UISize client;
  std::map<std::string, UIRect> want;
  std::optional<UISize> minimum = std::nullopt;
  std::map<std::string, std::vector<int>> panes = {};
  std::map<std::string, bool> shown = {};
};

UINode spacedColumn(std::vector<UINode> children) { return uiColumn(std::move(children)).spaced(0); }

UINode nestedGroups() {
  return spacedColumn(
      {uiGroup("Внешняя", {uiGroup("Вн", {uiLabel("слово").named("l")}).named("inner").margin(4, 4, 4, 4)})
           .named("outer")
           .margin(8, 6, 8, 6)});
}

UINode rowWithSpacer() {
  return uiRow(6, {uiButton("ab").named("a"), uiSpacer(), uiButton("cdef").named("b")}).noTrailingSpacer();
}

UINode splitter() {
  UINode s = uiSplitter(false, {uiColumn({uiReportBox()}).named("left").minW(100),
                                uiColumn({uiReportBox()}).named("right").stretchBy(1)})
                 .named("split");
  s.handleWidth = 10;
  return s;
}

std::vector<BoxCase> cases() {
  std::vector<BoxCase> out;
  // Buttons are their caption and 8 pixels each side wide, 23 high, centred in the row; the
  // spacer takes the rest.
  out.push_back(
      {"a row with a spacer", rowWithSpacer(), 96, {300, 40}, {{"a", {0, 8, 30, 23}}, {"b", {256, 8, 44, 23}}}});
  out.push_back({"a row with a spacer at 144 DPI",
                 rowWithSpacer(),
                 144,
                 {450, 60},
                 {{"a", {0, 12, 46, 35}}, {"b", {382, 12, 68, 35}}}});
  // Room past the preferred 80 pixels each goes by the factors: 300 = 100 + 200.
  out.push_back({"stretch factors",
                 spacedColumn({uiReportBox().named("one").stretchBy(1), uiReportBox().named("two").stretchBy(2)}),
                 96,
                 {200, 300},
                 {{"one", {0, 0, 200, 100}}, {"two", {0, 100, 200, 200}}}});
  // Less than preferred: both shrink toward their 40-pixel minimum alike.
  out.push_back({"a shortage shrinks toward the minimum",
                 spacedColumn({uiReportBox().named("one").stretchBy(1), uiReportBox().named("two").stretchBy(2)}),
                 96,
                 {200, 150},
                 {{"one", {0, 0, 200, 75}}, {"two", {0, 75, 200, 75}}},
                 UISize{60, 80}});
  // The edits stop at their maximum; the room left goes to the button, which may grow; a
  // maximum below a caption gives way to the caption.
  out.push_back({"min and max clamps",
                 uiRow(0,
                       {
                           uiButton("ab").named("b").minW(60),
                           uiLineEdit().named("e").minW(50).maxW(80),
                           uiLineEdit().named("f").maxW(100),
                           uiButton("abcdefgh").named("c").maxW(20),
                       })
                     .noTrailingSpacer(),
                 96,
                 {400, 30},
                 {{"b", {0, 3, 148, 23}}, {"e", {148, 3, 80, 23}}, {"f", {228, 3, 100, 23}}, {"c", {328, 3, 72, 23}}},
                 UISize{60 + 50 + 40 + 72, 23}});
  // A group's frame is 2 pixels and its title's line on top, inside which its margins start;
  // the minimum fits the titles and the word.
  out.push_back({"nested groups with margins",
                 nestedGroups(),
                 96,
                 {200, 100},
                 {{"outer", {0, 0, 200, 100}}, {"inner", {10, 23, 180, 69}}, {"l", {16, 44, 168, 15}}},
                 UISize{67, 73}});
  out.push_back({"nested groups at 144 DPI",
                 nestedGroups(),
                 144,
                 {300, 150},
                 {{"outer", {0, 0, 300, 150}}, {"inner", {15, 35, 270, 103}}, {"l", {24, 67, 252, 23}}}});
  // The second pane stretches; the handle is 10 pixels.
  out.push_back({"a splitter",
                 splitter(),
                 96,
                 {600, 200},
                 {{"left", {0, 0, 200, 200}}, {"right", {210, 0, 390, 200}}},
                 UISize{170, 40}});
  out.push_back({"a splitter whose handle was moved",
                 splitter(),
                 96,
                 {600, 200},
                 {{"left", {0, 0, 150, 200}}, {"right", {160, 0, 440, 200}}},
                 std::nullopt,
                 {{"split", {150}}}});
  // The last pane gives up what it would like to have, down to its minimum, before a moved
  // handle's pane gives way: its long label (60 code points, 420 pixels) wraps instead.
  out.push_back({"a handle moved toward a pane that would like to be wide",
                 [] {
                   UINode s =
                       uiSplitter(false, {uiColumn({uiReportBox()}).named("left").minW(100),
                                          uiColumn({uiLabel(std::string(59, 'w').insert(30, " "))}).named("right")})
                           .named("split");
                   s.handleWidth = 10;
                   return s;
                 }(),
                 96,
                 {640, 200},
                 {{"left", {0, 0, 400, 200}}, {"right", {410, 0, 230, 200}}},
                 std::nullopt,
                 {{"split", {400}}}});
  // "один два три" fits 100 pixels (12 code points), "четыре" goes on; the minimum is the
  // widest word, at which every word has a line.
  out.push_back({"a wrapped label",
                 spacedColumn({uiLabel("один два три четыре").named("l")}),
                 96,
                 {100, 100},
                 {{"l", {0, 0, 100, 30}}},
                 UISize{42, 60}});
  out.push_back({"a wrapped label at 144 DPI",
                 spacedColumn({uiLabel("один два три четыре").named("l")}),
                 144,
                 {150, 150},
                 {{"l", {0, 0, 150, 46}}},
                 UISize{66, 92}});
  // Every page gets the area below the 21-pixel strip, inside a 4-pixel frame; the strip's
  // captions set the minimum width.
  out.push_back(
      {"tab pages",
       spacedColumn({uiTabs({uiPage("Первая", {uiLabel("x").named("x")}).named("p1"),
                             uiPage("Вторая", {uiReportBox().named("box")}).named("p2")})
                         .named("tabs")}),
       96,
       {300, 200},
       {{"tabs", {0, 0, 300, 200}}, {"p1", {4, 25, 292, 171}}, {"p2", {4, 25, 292, 171}}, {"box", {4, 25, 292, 171}}},
       UISize{108, 29 + 40}});
  // A hidden node takes no room; shown through the overrides it does.
  out.push_back({"hidden nodes",
                 spacedColumn({uiReportBox().named("one"), uiReportBox().named("two").hidden()}),
                 96,
                 {100, 100},
                 {{"one", {0, 0, 100, 100}}}});
  out.push_back({"hidden nodes shown by the layout switch",
                 spacedColumn({uiReportBox().named("one").hidden(), uiReportBox().named("two").hidden()}),
                 96,
                 {100, 100},
                 {{"one", {0, 0, 100, 50}}, {"two", {0, 50, 100, 50}}},
                 std::nullopt,
                 {},
                 {{"one", true}, {"two", true}}});
  // A lamp is 16 pixels whatever it is given; fixed controls are centred in a taller row.
  out.push_back({"a fixed lamp",
                 uiRow(6, {uiColumn({uiLamp().named("lamp"), uiVSpacer()}).named("cell").minW(18).maxW(20),
                           uiLabel("DNS").named("text")}),
                 144,
                 {200, 40},
                 {{"cell", {0, 0, 27, 40}}, {"lamp", {1, 0, 24, 24}}, {"text", {36, 8, 33, 23}}}});
  return out;
}

TEST(BoxLayoutTest, Cases) {
  const FixedAdvanceMeasurer measurer;
  for (const BoxCase& c : cases()) {
    SCOPED_TRACE(c.name);
    BoxLayoutRequest r{.root = &c.root, .measurer = &measurer, .dpi = c.dpi, .client = c.client};
    r.paneSizes = c.panes;
    r.shown = c.shown;
    const UILaidOut tree = layoutBoxes(r);
    EXPECT_EQ(tree.rect, (UIRect{0, 0, c.client.width, c.client.height}));
    for (const auto& [slot, want] : c.want) {
      const UILaidOut* got = findLaidOut(tree, slot);
      ASSERT_NE(got, nullptr) << slot;
      EXPECT_TRUE(got->shown) << slot;
      EXPECT_EQ(got->rect, want) << slot << ": " << got->rect.x << "," << got->rect.y << " " << got->rect.width << "x"
                                 << got->rect.height;
    }
    if (c.minimum) {
      const UISize min = minimumBoxSize(r);
      EXPECT_EQ(min, *c.minimum) << min.width << "x" << min.height;
    }
  }
}

TEST(BoxLayoutTest, HiddenNodesAreReportedButNotLaidOut) {
  const FixedAdvanceMeasurer measurer;
  const UINode root = spacedColumn({uiGroup("g", {uiButton("b").named("b")}).named("g").hidden()});
  const UILaidOut tree = layoutBoxes({.root = &root, .measurer = &measurer, .dpi = 96, .client = {100, 100}});
  const UILaidOut* g = findLaidOut(tree, "g");
  const UILaidOut* b = findLaidOut(tree, "b");
  ASSERT_TRUE(g && b);
  EXPECT_FALSE(g->shown);
  EXPECT_FALSE(b->shown);
  EXPECT_TRUE(b->rect.empty());
  EXPECT_EQ(findLaidOut(tree, "none"), nullptr);
  EXPECT_EQ(minimumBoxSize({.root = &root, .measurer = &measurer}), (UISize{0, 0}));
}

// Widths count code points: a Cyrillic caption is as wide as a Latin one of as many letters.
TEST(BoxLayoutTest, CaptionsAreMeasuredByCodePoints) {
  const FixedAdvanceMeasurer measurer;
  for (const char* caption : {"Отмена", "Cancel"}) {
    const UINode root = uiRow(0, {uiButton(caption).named("b")}).noTrailingSpacer();
    EXPECT_EQ(minimumBoxSize({.root = &root, .measurer = &measurer}), (UISize{6 * 7 + 16, 23})) << caption;
  }
}

}  // namespace
}  // namespace vk
