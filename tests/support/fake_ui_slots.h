// Slot handles without a toolkit: each keeps what was set on it and counts the calls, so the
// GUI's flows and writers can be tested where no window exists.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "guiviews/framework/ui_slot.h"

namespace vk::testing {

class FakeSlot final : public UISlot {
 public:
  explicit FakeSlot(UIKind k = UIKind::label) : kind_(k) {}

  UIKind kind() const override { return kind_; }
  // Counts each call, even when the text is unchanged, so a test can tell a skipped write from a
  // repeated one.
  void setText(const std::string& t) override { ++textWrites, text_ = t; }
  std::string text() const override { return text_; }
  void scrollToEnd() override { ++scrolls; }
  void setToolTip(const std::string& t) override { tip_ = t; }
  std::string toolTip() const override { return tip_; }
  void setEnabled(bool on) override { enabled_ = on; }
  bool enabled() const override { return enabled_; }
  void setChecked(bool on) override { checked_ = on; }
  bool checked() const override { return checked_; }
  // New items drop the selection, so a caller that wants to keep it must set the index again
  // afterwards.
  void setItems(const std::vector<std::string>& items) override { items_ = items, selected = -1; }
  std::vector<std::string> items() const override { return items_; }
  int selectedIndex() const override { return selected; }
  // An index outside the list clears the selection: with three items, 2 is kept while 3 and -1
  // both give -1.
  void setSelectedIndex(int index) override {
    selected = index >= 0 && static_cast<std::size_t>(index) < items_.size() ? index : -1;
  }
  void setReadOnly(bool on) override { readOnly_ = on; }
  bool readOnly() const override { return readOnly_; }
  void focus() override { ++focused; }
  void setTextColor(RGB c) override { color = c; }
  // Setting the level it already has still counts as a repaint.
  void setLampLevel(int level) override { ++repaints, level_ = level; }
  int lampLevel() const override { return level_; }
  void setVisible(bool shown) override { visible_ = shown; }
  bool visible() const override { return visible_; }

  int textWrites = 0;
  int scrolls = 0;
  int repaints = 0;
  int focused = 0;
  int selected = -1;
  RGB color;

 private:
  UIKind kind_;
  std::string text_, tip_;
  bool enabled_ = true, checked_ = false, visible_ = true, readOnly_ = false;
  std::vector<std::string> items_;
  int level_ = 0;
};

class FakeSlots final : public UISlots {
 public:
  // Adding a name again destroys the earlier slot, and references to it dangle; adding other names
  // leaves existing references valid, since each slot has its own allocation.
  FakeSlot& add(const std::string& name, UIKind kind = UIKind::label) {
    return *(slots_[name] = std::make_unique<FakeSlot>(kind));
  }
  // The pointer is borrowed from the map, and an unknown name gives null. The slot comes back
  // writable from a const call because only the map itself is const here.
  UISlot* slot(const std::string& name) const override {
    auto it = slots_.find(name);
    return it == slots_.end() ? nullptr : it->second.get();
  }

 private:
  std::map<std::string, std::unique_ptr<FakeSlot>> slots_;
};

}  // namespace vk::testing
