// Builds Qt widgets from a description tree. Every named node fills its slot; the build fails,
// naming each slot, when a described slot ends up without a widget. Handlers are bound to the
// signals only a user fires (clicked, textEdited), so setting a value in code never runs them;
// a button whose action is not available is created disabled.
#pragma once

#include <QWidget>
#include <functional>
#include <map>
#include <string>

#include "base/result.h"
#include "guiviews/ui_description.h"

namespace vk::gui {

using UIAction = std::function<void()>;

struct BuiltWidgets {
  QWidget* root = nullptr;
  std::map<std::string, QWidget*> filled;

  QWidget* slot(const std::string& name) const {
    auto it = filled.find(name);
    return it == filled.end() ? nullptr : it->second;
  }
  template <class W>
  W* as(const std::string& name) const {
    return dynamic_cast<W*>(slot(name));
  }
};

// A window node makes a MainWindowWidget; any other root is parented to parent.
Result<BuiltWidgets> buildWidgets(const UINode& root, const std::map<std::string, UIAction>& actions,
                                  QWidget* parent = nullptr);

}  // namespace vk::gui
