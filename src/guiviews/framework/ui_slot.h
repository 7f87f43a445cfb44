// A built control as the GUI's flows see it, whichever toolkit built it: every named node of a
// description fills one slot, and the flows reach the control only through this handle. Calls
// run on the GUI thread (ui_setters.h hands work over from other threads). A call that does not
// fit the control's kind does nothing, and so does any call once the control is gone. Setting a
// value here never runs the node's handler: handlers run on user actions only.
#pragma once

#include <string>
#include <vector>

#include "guiviews/framework/status_lamp.h"
#include "guiviews/framework/ui_description.h"

namespace vk {

class UISlot {
 public:
  virtual ~UISlot() = default;

  virtual UIKind kind() const = 0;

  // A caption, a label's or a line edit's text, a multi-line box's whole text; multi-line
  // boxes read and write CR LF line ends on every toolkit.
  virtual void setText(const std::string& text) = 0;
  virtual std::string text() const = 0;
  // Multi-line boxes: the caret to the end of the text, scrolled into view. The toolkit layers
  // that do not override it leave the box where it is.
  virtual void scrollToEnd() {}
  virtual void setToolTip(const std::string& text) = 0;
  virtual std::string toolTip() const = 0;

  virtual void setEnabled(bool on) = 0;
  virtual bool enabled() const = 0;
  // Check boxes.
  virtual void setChecked(bool on) = 0;
  virtual bool checked() const = 0;

  // List boxes: the entries replace the list, and nothing is selected afterwards.
  virtual void setItems(const std::vector<std::string>& items) = 0;
  virtual std::vector<std::string> items() const = 0;
  // The selected entry's index; -1 for none.
  virtual int selectedIndex() const = 0;
  // Selects the entry (-1 or an index outside the list: none), scrolled into view. The toolkit layers override these
  // four; handles that stand for other controls keep the defaults.
  virtual void setSelectedIndex(int index) { (void)index; }

  // Text editors: whether the user may change the text.
  virtual void setReadOnly(bool on) { (void)on; }
  virtual bool readOnly() const { return false; }
  // The keyboard focus to the control.
  virtual void focus() {}

  // Labels: the colour of the text.
  virtual void setTextColor(RGB color) = 0;
  // Lamps: stores the level the lamp paints and repaints it.
  virtual void setLampLevel(int level) = 0;
  virtual int lampLevel() const = 0;

  virtual void setVisible(bool shown) = 0;
  void show() { setVisible(true); }
  void hide() { setVisible(false); }
  // Whether the control itself is shown (a hidden parent aside).
  virtual bool visible() const = 0;
};

// The slots of one built window or dialog, by name.
class UISlots {
 public:
  virtual ~UISlots() = default;
  // Null when nothing fills the name.
  virtual UISlot* slot(const std::string& name) const = 0;
};

}  // namespace vk
