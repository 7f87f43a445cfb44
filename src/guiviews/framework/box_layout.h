// The box layout of our own: a pure function from a description, the measured text sizes, the
// DPI and the client size to every node's rectangle, for a toolkit without layouts of its own
// (the Win32 layer places its controls with it and runs it again on resize, on the layout
// switch and on a DPI change).
//
// The rules, in pixels at the DPI (every number of the description is in 96-DPI units and is
// scaled by DPI/96; measured texts already are pixels):
// - Columns, pages, groups, windows and dialogs stack their shown children vertically, rows
//   horizontally (a trailing spacer after the last item unless told otherwise), splitters
//   along their orientation with the handle width between the panes; hidden nodes take no
//   space. Margins and spacing come from the node (spacing -1: the metrics' default).
// - Along the box's axis every item gets its preferred size when there is room (a node's own
//   preferred width, where it has one, stands for what its content would ask). Room beyond
//   that goes to the items with a stretch factor (spacers have 1) in proportion to it, none
//   below its preferred size; without such items to the expanding ones (text boxes, lists,
//   tabs, splitters, spacers and the boxes holding them) equally; then to any item that may
//   still grow. Less room than preferred shrinks the items toward their minimum sizes in
//   proportion to how far they can shrink; less than the minimum overflows the box.
// - Across the box's axis an item takes the box's size within its own minimum and maximum and
//   is centred where it stays smaller.
// - A node's minimum is never below what its content needs: a button or check box fits its
//   caption, a group its title, a tab widget every tab's caption, a word-wrapped label its
//   widest word (and the height its width needs); an explicit maximum below that gives way.
// - Labels, buttons, check boxes, line edits and lamps have the height their text (or, for a
//   lamp, its fixed size) needs; an elided label may be as narrow as nothing.
// - Every page of a tab widget gets the same display area below the tabs.
// - The root fills the client area whatever its own minimum and initial size say: those are
//   the window's (window_fitting.h), combined with minimumBoxSize by the renderer.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "guiviews/framework/ui_description.h"

namespace vk {

struct UISize {
  int width = 0, height = 0;
  friend bool operator==(const UISize&, const UISize&) = default;
};

struct UIRect {
  int x = 0, y = 0, width = 0, height = 0;
  int right() const { return x + width; }
  int bottom() const { return y + height; }
  bool empty() const { return width <= 0 || height <= 0; }
  bool contains(const UIRect& r) const {
    return r.x >= x && r.y >= y && r.right() <= right() && r.bottom() <= bottom();
  }
  bool overlaps(const UIRect& r) const {
    return !empty() && !r.empty() && r.x < right() && x < r.right() && r.y < bottom() && y < r.bottom();
  }
  friend bool operator==(const UIRect&, const UIRect&) = default;
};

struct UIFont {
  std::string family;  // empty: the system's font
  int pointSize = 0;   // 0: the system's size
  bool bold = false;
};
// The font a node's own text is drawn in; the captions of groups and tabs use the system font.
UIFont fontOf(const UINode& node);

class TextMeasurer {
 public:
  virtual ~TextMeasurer() = default;
  // The size in pixels of the text in the font at the DPI. wrapWidth > 0: broken into lines at
  // spaces and line breaks, each no wider than wrapWidth unless one word is wider (that word
  // then has a line of its own); 0: one line per line break.
  virtual UISize measure(const std::string& text, const UIFont& font, int wrapWidth, int dpi) const = 0;
};

// The controls' own sizes around their texts, in 96-DPI units.
struct UIMetrics {
  int spacing = 6;          // a box whose spacing is -1
  int buttonPaddingX = 8;   // each side of a button's caption
  int controlHeight = 23;   // buttons and line edits at least
  int textPaddingY = 4;     // above and below the text of a button or line edit
  int checkIndicator = 13;  // a check box's box, and the gap before its caption:
  int checkGap = 4;
  int checkHeight = 17;  // a check box at least
  int lineEditMinWidth = 40;
  int lineEditWidth = 120;   // preferred
  int lineEditPaddingX = 6;  // each side of a line edit's text: its border and margin
  int boxMinWidth = 60;      // text boxes and lists
  int boxMinHeight = 40;
  int boxWidth = 200;  // preferred
  int boxHeight = 80;
  int groupFrame = 2;       // left, right and bottom of a group; the top is its title's line
  int groupTitleInset = 8;  // each side of a group's title
  int tabPaddingX = 6;      // each side of a tab's caption
  int tabPaddingY = 3;
  int tabFrame = 4;  // around a tab widget's display area
  int lampSize = 16;
  int splitterHandle = 6;  // a splitter whose handle width is -1
};

struct BoxLayoutRequest {
  const UINode* root = nullptr;
  const TextMeasurer* measurer = nullptr;
  int dpi = 96;
  UISize client;  // the root's area, in pixels
  // Visibility by slot name, over the description's own (the layout switch).
  std::map<std::string, bool> shown;
  // A splitter's pane sizes by slot name, in pixels (a moved handle): the panes but the last
  // take these within their limits, and the last takes the rest down to its minimum.
  std::map<std::string, std::vector<int>> paneSizes;
  UIMetrics metrics;
};

struct UILaidOut {
  const UINode* node = nullptr;
  UIRect rect;        // in the root's coordinates
  bool shown = true;  // false: hidden itself or below a hidden node; then not laid out
  std::vector<UILaidOut> children;
};

UILaidOut layoutBoxes(const BoxLayoutRequest& request);
// The smallest client size at which every shown node gets at least its minimum.
UISize minimumBoxSize(const BoxLayoutRequest& request);
// The laid-out node of a slot, or null.
const UILaidOut* findLaidOut(const UILaidOut& tree, const std::string& slot);

}  // namespace vk
