// Builds Qt widgets from a description tree. Every named node fills its slot, with a widget and
// a toolkit-free handle; the build fails, naming each slot, when a described slot ends up
// without a widget. Handlers are bound to the signals only a user fires (clicked, textEdited),
// so setting a value in code never runs them; a button whose action is not available is
// created disabled.
#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/result.h"
#include "gui/qt/qt_slot.h"
#include "guiviews/framework/ui_description.h"

namespace vk::gui {

using UIAction = std::function<void()>;

struct BuiltWidgets final : UISlots {
  QWidget* root = nullptr;
  std::map<std::string, std::unique_ptr<QtSlot>> handles;

  UISlot* slot(const std::string& name) const override {
    auto it = handles.find(name);
    return it == handles.end() ? nullptr : it->second.get();
  }
  QWidget* widget(const std::string& name) const {
    auto it = handles.find(name);
    return it == handles.end() ? nullptr : it->second->widget();
  }
  template <class W>
  W* as(const std::string& name) const {
    return dynamic_cast<W*>(widget(name));
  }
};

// A window node makes a MainWindowWidget and a dialog node a QDialog owned by parent; any other
// root is parented to parent.
Result<BuiltWidgets> buildWidgets(const UINode& root, const std::map<std::string, UIAction>& actions,
                                  QWidget* parent = nullptr);

}  // namespace vk::gui
