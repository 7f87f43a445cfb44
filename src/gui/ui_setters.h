// Thread-safe writers of widget texts and status lines: each hands its work to the GUI thread
// keyed by the widget, so only the newest text per widget is applied. Null widgets are ignored.
#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <string>

#include "guiviews/ui_dispatch.h"

namespace vk::gui {

class StatusLamp;

// Text and tooltip alike.
void setLabelText(GUIDispatch& dispatch, QLabel* label, const std::string& text);
void setTextEditText(GUIDispatch& dispatch, QPlainTextEdit* box, const std::string& text);
// Stores the level in the lamp's cell, repaints the lamp, colours and sets the label's text.
void setStatusLineState(GUIDispatch& dispatch, StatusLamp* lamp, QLabel* label, int level, const std::string& text);

}  // namespace vk::gui
