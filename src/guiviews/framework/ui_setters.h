// Thread-safe writers of control texts and status lines: each hands its work to the GUI thread
// keyed by the control, so only the newest text per control is applied. Null slots are ignored.
#pragma once

#include <string>

#include "guiviews/framework/ui_dispatch.h"
#include "guiviews/framework/ui_slot.h"

namespace vk {

// Text and tooltip alike.
void setLabelText(GUIDispatch& dispatch, UISlot* label, const std::string& text);
void setTextEditText(GUIDispatch& dispatch, UISlot* box, const std::string& text);
// Keyed by the lamp: stores the level in the lamp, repaints it, colours and sets the label's
// text; the tooltip stays.
void setStatusLineState(GUIDispatch& dispatch, UISlot* lamp, UISlot* label, int level, const std::string& text);

}  // namespace vk
