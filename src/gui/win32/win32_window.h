// Builds a description (ui_description.h) as native Win32 controls and places them with the
// box layout (box_layout.h), again on every resize, visibility change, moved splitter handle
// and DPI change, and once for a batch of text changes. Every control is a direct child of the top-level window, at the
// rectangle the layout gives its node in the window's client area; boxes, pages and spacers have no window of their
// own. Group boxes and tab controls lie below the controls over them.
//
// Handlers are bound to the notifications only a user causes (a click, typing); the slots'
// changes run under ProgrammaticChange, so they run none. A button whose action is missing
// stays disabled. Splitter handles are kSplitterHandleWidth wide whatever the description
// says, with their own tooltip and highlight (win32_splitter_handle.h). Everything here runs on
// the thread that built the window.
#pragma once

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "gui/win32/control_commands.h"
#include "gui/win32/win32_fonts.h"
#include "guiviews/framework/box_layout.h"
#include "guiviews/framework/focus_handoff.h"
#include "guiviews/framework/ui_slot.h"

namespace vk::gui::win32 {

using UIAction = std::function<void()>;

class Win32Slot;

// One described node as built.
struct Win32Control {
  UINode* node = nullptr;  // in the window's own copy of the description; its text as last set
  Win32Control* parent = nullptr;
  std::vector<Win32Control*> children;
  HWND hwnd = nullptr;        // null for boxes, pages and spacers
  std::vector<HWND> handles;  // a splitter's handles, one between each two panes
  int id = 0;                 // controls' ids; boxes' tooltip areas
  bool enabled = true;        // its own state, its parents' aside
  bool shown = true;
  std::string toolTip;       // its own, as described or set
  std::string shownToolTip;  // what the pointer shows over it: its own, else a cut label's whole text
  std::optional<COLORREF> textColor;
  int currentPage = 0;  // tab controls
  UIRect rect;          // as last placed
  bool placed = false;
  bool areaShown = false;  // its tooltip area in the window
};

class Win32Window final : public UISlots {
 public:
  // A window node makes an overlapped window, a dialog node a window owned by owner; both are
  // made hidden, at their initial client size for the DPI.
  static Result<std::unique_ptr<Win32Window>> build(const UINode& root, const std::map<std::string, UIAction>& actions,
                                                    HWND owner = nullptr);
  ~Win32Window() override;
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  HWND hwnd() const { return hwnd_; }
  UISlot* slot(const std::string& name) const override;
  // The control of a slot, or null (no slot, or a node without a window).
  HWND control(const std::string& name) const;
  const Win32Control* built(const std::string& name) const;
  const Win32Control& rootControl() const { return *controls_.front(); }
  int dpi() const { return dpi_; }
  HWND toolTips() const { return toolTips_; }

  // The layout's request for the client area as it is now, and the layout last applied.
  BoxLayoutRequest layoutRequest() const;
  const UILaidOut& laidOut() const { return laidOut_; }
  const TextMeasurer& measurer() const { return measurer_; }
  // The smallest client size the layout fits in, combined with the described minimum.
  UISize minimumClientSize() const;
  // The smallest client size the layout fits in, without the described minimum, which a
  // fitting to the monitor replaces.
  UISize layoutMinimumClientSize() const { return minimumBoxSize(layoutRequest()); }
  void relayout();
  // Lays the window out again once the messages waiting now are handled (for text changes,
  // which come in batches).
  void requestLayout();

  // A tab control's shown page, by its slot or by the control as built.
  void selectPage(const std::string& tabs, int index);
  void selectPage(const Win32Control& tabs, int index);

  // The keyboard's way through the window: the shown, enabled controls that take the focus, in
  // the description's order, which is the reading order. The one after `from` (before it when
  // backward), round the end; the first when `from` is none of them. Null when there is none.
  HWND nextTabStop(HWND from, bool backward) const;
  // Where a dialog's focus starts: its first field (a line or text it takes, a list), else its
  // default button, else its first control.
  HWND firstField() const;
  // Puts the keyboard on control when it can take it, else on the control the focus hand-off
  // (focus_handoff.h) picks after it, which gives it back once control is enabled again;
  // control may be null or gone.
  void giveFocusBack(HWND control);
  // The window of this class that top is, or null.
  static Win32Window* of(HWND top);
  // The keys a Windows dialog takes itself, in any window of this class: Tab and Shift+Tab move
  // the focus along nextTabStop; Enter presses the focused push button, runs a line's or a
  // list's own Enter, else presses the default button; Ctrl+Tab, Ctrl+Shift+Tab and
  // Ctrl+PgDn/PgUp turn the pages of the tabs that hold the focus. True when the message was such
  // a key and is done with. Every message loop of the GUI thread asks this.
  static bool takeKey(const MSG& msg);

  // The close box: runs instead of destroying the window when set.
  std::function<void()> onClose;
  // The window became the active one.
  std::function<void()> onActivated;

  // For the slots.
  void setText(Win32Control& c, const std::string& text);
  void setToolTip(Win32Control& c, const std::string& text);
  void setEnabled(Win32Control& c, bool on);
  void setShown(Win32Control& c, bool on);
  bool effectiveEnabled(const Win32Control& c) const;

 private:
  Win32Window();
  static LRESULT CALLBACK windowProc(HWND hwnd, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);

  Win32Control& add(const UINode& node, Win32Control* parent);
  bool create(Win32Control& c, const std::map<std::string, UIAction>& actions);
  void lowerContainers(Win32Control& c);
  // A tool for a control, or for a part of the area of a node in the window: a disabled
  // control's mouse messages go to the window, and a box has no window of its own.
  void addToolTip(HWND tool, const std::string& text, const Win32Control* area = nullptr, std::size_t part = 0);
  // A node's tooltip areas in the window's client area, empty while it is hidden.
  std::vector<RECT> toolAreas(const Win32Control& c) const;
  void placeToolTipArea(const Win32Control& c);
  // Gives the tooltip control what the pointer should show over c now (shownToolTip).
  void showToolTip(Win32Control& c);
  // An elided label whose text is wider than its place.
  bool shownCut(const Win32Control& c) const;
  // Puts the boxes' areas after the controls' again.
  void addBoxAreasAgain();
  void applyFonts();
  // Adds the places of what it moves, shows or hides to dirty.
  void apply(Win32Control& c, const UILaidOut& laid, bool onPage, HRGN dirty);
  void applyEnabled(Win32Control& c);
  // c's window is h, or the window of one of c's descendants is.
  bool holds(const Win32Control& c, HWND h) const;
  // The controls that take the focus, in tree order, whether they can take it now or not.
  std::vector<const Win32Control*> tabStops() const;
  static bool usable(HWND h);
  // A line, an editable text or a list: what typing changes.
  static bool takesTyping(const Win32Control& c);
  void dragHandle(HWND handle, POINT clientPoint);
  bool pressEnter(HWND focus);
  bool turnPage(HWND focus, bool backward);

  HWND hwnd_ = nullptr;
  int dpi_ = 96;
  UINode description_;
  std::vector<std::unique_ptr<Win32Control>> controls_;  // tree order, the root first
  std::map<std::string, Win32Control*> named_;
  std::map<std::string, std::unique_ptr<Win32Slot>> slots_;
  std::map<HWND, Win32Control*> byHandle_;  // controls and splitter handles
  Win32Fonts fonts_;
  GdiTextMeasurer measurer_;
  ControlCommands commands_;
  std::map<HWND, UIAction> onEnter_;  // lines and lists with a handler of their own for Enter
  FocusReturn focusReturn_;           // the keyboard handed on from a disabled control
  HWND toolTips_ = nullptr;
  std::map<std::string, std::vector<int>> paneSizes_;
  UILaidOut laidOut_;
  int nextID_ = 1000;
  bool laying_ = false;
  bool layoutPending_ = false;
  bool areasPlaced_ = false;  // the boxes' tooltip areas are added
};

}  // namespace vk::gui::win32
