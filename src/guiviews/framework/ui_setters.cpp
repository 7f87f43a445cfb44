/*
 * Each writer wraps its slot calls in a closure and hands it to the dispatcher under a slot's
 * address. The closure holds the text by value, since it may run after the caller's string is
 * gone.
 */
#include "guiviews/framework/ui_setters.h"

namespace vk {

void setLabelText(GUIDispatch& dispatch, UISlot* label, const std::string& text) {
  if (label == nullptr) return;
  dispatch.runLatestOnUI(static_cast<const void*>(label), [label, text] {
    label->setText(text);
    label->setToolTip(text);
  });
}

void setTextEditText(GUIDispatch& dispatch, UISlot* box, const std::string& text) {
  if (box == nullptr) return;
  dispatch.runLatestOnUI(static_cast<const void*>(box), [box, text] { box->setText(text); });
}

void setStatusLineState(GUIDispatch& dispatch, UISlot* lamp, UISlot* label, int level, const std::string& text) {
  if (lamp == nullptr) return;
  const RGB color = statusLabelTextColor(level);
  dispatch.runLatestOnUI(static_cast<const void*>(lamp), [lamp, label, level, color, text] {
    lamp->setLampLevel(level);
    // The lamp has its level by now, so a line without a label still shows it.
    if (label == nullptr) return;
    label->setTextColor(color);
    label->setText(text);
  });
}

}  // namespace vk
