// The Win32 side of a slot handle: one built node of a Win32Window behind the toolkit-free
// UISlot. Boxes and pages have no control of their own; their slots show, hide and enable
// what lies in them.
#pragma once

#include "gui/win32/win32_window.h"
#include "guiviews/framework/ui_slot.h"

namespace vk::gui::win32 {

class Win32Slot final : public UISlot {
 public:
  Win32Slot(Win32Window& window, Win32Control& control) : window_(window), c_(control) {}

  UIKind kind() const override { return c_.node->kind; }

  // The program's changes: none runs a handler.
  void setText(const std::string& text) override;
  void scrollToEnd() override;
  void setToolTip(const std::string& text) override;
  void setEnabled(bool on) override;
  void setChecked(bool on) override;
  void setItems(const std::vector<std::string>& items) override;
  void setSelectedIndex(int index) override;
  void setTextColor(RGB color) override;
  void setLampLevel(int level) override;
  void setVisible(bool shown) override;

  std::string text() const override;
  std::string toolTip() const override { return c_.toolTip; }
  bool enabled() const override;
  bool checked() const override;
  std::vector<std::string> items() const override;
  int selectedIndex() const override;
  void setReadOnly(bool on) override;
  bool readOnly() const override;
  void focus() override;
  int lampLevel() const override;
  bool visible() const override { return c_.shown; }

 private:
  // The control, while it exists.
  HWND live() const { return c_.hwnd != nullptr && IsWindow(c_.hwnd) ? c_.hwnd : nullptr; }

  Win32Window& window_;
  Win32Control& c_;
};

}  // namespace vk::gui::win32
