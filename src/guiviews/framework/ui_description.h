// A small declarative description of a widget tree: every window, page and dialog is one, and
// each toolkit layer builds it. Every node with a name fills the slot of that name (ui_slot.h),
// and a handler is named by its action, which the builder binds when the action exists (a
// button without one stays disabled). Sizes are in 96-DPI units.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace vk {

enum class UIKind {
  window,
  dialog,    // modal, owned by the main window; title in text, vertical layout
  column,    // container, vertical layout
  row,       // container, horizontal layout, left-aligned items (a trailing spacer unless told)
  group,     // titled group box, vertical layout
  tabs,      // tab widget; its children are pages
  page,      // one tab page (title in text), vertical layout
  splitter,  // horizontal, or vertical when `vertical` is set
  label,     // plain text; elided where told, otherwise word-wrapped (never cut inside a word)
  button,
  checkBox,
  lineEdit,
  reportBox,   // read-only multi-line text, vertical scroll bar only
  textEditor,  // editable multi-line text, vertical scroll bar only
  listBox,     // single selection
  lamp,        // custom-painted status lamp, exactly 16 x 16
  spacer,      // horizontal, takes the remaining width
  vspacer,     // vertical, takes the remaining height
};

struct UIMargins {
  int left = 0, top = 0, right = 0, bottom = 0;
  friend bool operator==(const UIMargins&, const UIMargins&) = default;
};

struct UINode {
  UIKind kind = UIKind::column;
  std::string text;  // caption, title, or initial text
  std::string toolTip;
  std::string placeholder;
  std::string name;      // slot; empty: not kept
  std::string action;    // handler: click, change or text edit (list boxes: the selection changed)
  std::string activate;  // list boxes: a double click or Enter on an entry; lines: Enter in them
  bool enabled = true;
  bool checked = false;
  bool visible = true;
  bool bold = false;
  bool elide = false;          // overflowing text ends in an ellipsis
  bool trailingSpacer = true;  // rows only
  bool vertical = false;       // splitters only
  bool defaultButton = false;  // buttons: the one Enter presses (no other button takes Enter)
  bool password = false;       // line edits: the typed characters are not shown
  bool readOnly = false;       // text editors: shown as typed, not editable until the slot allows it
  bool noWrap = false;         // report boxes: long lines scroll sideways instead of wrapping
  bool unasked = false;        // dialogs: opened by the program itself, so keys typed before it came do not reach it
  int pointSize = 0;           // 0: the system's size
  std::string fontFamily;      // empty: the system's font
  std::string fitText;         // line edits: a text the field always shows whole, however narrow the window
  int minWidth = -1, maxWidth = -1, minHeight = -1, maxHeight = -1;
  // The width the box layout gives it where there is room, within its limits, whatever its content would
  // ask: a pane whose place must not follow the texts it shows.
  int preferredWidth = -1;
  int width = -1, height = -1;  // windows and dialogs: the initial size
  int stretch = 0;
  int handleWidth = -1;
  std::optional<UIMargins> margins;  // none: no margins
  int spacing = -1;                  // -1: the toolkit's default
  std::vector<std::string> items;    // list boxes
  std::vector<UINode> children;

  UINode&& named(std::string n) && { return name = std::move(n), std::move(*this); }
  UINode&& tip(std::string t) && { return toolTip = std::move(t), std::move(*this); }
  UINode&& on(std::string a) && { return action = std::move(a), std::move(*this); }
  UINode&& onActivate(std::string a) && { return activate = std::move(a), std::move(*this); }
  UINode&& masked() && { return password = true, std::move(*this); }
  UINode&& locked() && { return readOnly = true, std::move(*this); }
  UINode&& disabled() && { return enabled = false, std::move(*this); }
  UINode&& ticked(bool t) && { return checked = t, std::move(*this); }
  UINode&& hidden() && { return visible = false, std::move(*this); }
  UINode&& minW(int w) && { return minWidth = w, std::move(*this); }
  UINode&& maxW(int w) && { return maxWidth = w, std::move(*this); }
  UINode&& prefW(int w) && { return preferredWidth = w, std::move(*this); }
  UINode&& minH(int h) && { return minHeight = h, std::move(*this); }
  UINode&& maxH(int h) && { return maxHeight = h, std::move(*this); }
  UINode&& stretchBy(int s) && { return stretch = s, std::move(*this); }
  UINode&& font(std::string family, int points) && {
    return fontFamily = std::move(family), pointSize = points, std::move(*this);
  }
  UINode&& boldAt(int points) && { return bold = true, pointSize = points, std::move(*this); }
  UINode&& margin(int l, int t, int r, int b) && { return margins = UIMargins{l, t, r, b}, std::move(*this); }
  UINode&& spaced(int s) && { return spacing = s, std::move(*this); }
  UINode&& hint(std::string p) && { return placeholder = std::move(p), std::move(*this); }
  UINode&& elided() && { return elide = true, std::move(*this); }
  UINode&& noTrailingSpacer() && { return trailingSpacer = false, std::move(*this); }
  UINode&& byDefault() && { return defaultButton = true, std::move(*this); }
  UINode&& unwrapped() && { return noWrap = true, std::move(*this); }
  UINode&& opensUnasked() && { return unasked = true, std::move(*this); }
  UINode&& fits(std::string sample) && { return fitText = std::move(sample), std::move(*this); }
};

// The size of a dialog when it opens, and the smallest it may be made.
struct UIDialogSize {
  int width = 0, height = 0, minWidth = 0, minHeight = 0;
};
// A dialog of that title and size, with the margins every dialog has and that spacing between its
// children; the children are the caller's. A fixed dialog's one size is also its smallest and
// largest.
UINode uiDialog(std::string title, UIDialogSize size, int spacing);
UINode uiFixedDialog(std::string title, int width, int height, int spacing);
UINode uiColumn(std::vector<UINode> children);
UINode uiRow(int spacing, std::vector<UINode> children);
UINode uiGroup(std::string title, std::vector<UINode> children);
UINode uiTabs(std::vector<UINode> pages);
UINode uiPage(std::string title, std::vector<UINode> children);
UINode uiSplitter(bool vertical, std::vector<UINode> children);
UINode uiLabel(std::string text);
UINode uiButton(std::string text);
UINode uiCheckBox(std::string text);
UINode uiLineEdit(std::string text = "");
UINode uiReportBox(std::string text = "");
UINode uiTextEditor(std::string text = "");
UINode uiListBox(std::vector<std::string> items);
UINode uiLamp();
UINode uiSpacer();
UINode uiVSpacer();

// Every named node in tree order.
std::vector<const UINode*> namedNodes(const UINode& root);
// The node filling the slot, or null.
const UINode* findNamed(const UINode& root, const std::string& name);
// Every handler the tree names (clicks, changes, activations), named or not.
std::set<std::string> handlerNames(const UINode& root);
// The named buttons whose handler is not among the actions: the builders leave them disabled,
// and nothing may enable them.
std::set<std::string> namedButtonsWithoutAction(const UINode& root,
                                                const std::map<std::string, std::function<void()>>& actions);

}  // namespace vk
