/*
 * Carries text and status changes to the GUI thread through the dispatcher. Each closure owns a
 * QString copy, so the caller's string may go at once, and holds its widgets as QPointer, which
 * turns null if a widget is destroyed before the closure runs.
 */
#include "gui/ui_setters.h"

#include <QPointer>

#include "gui/widgets.h"
#include "guiviews/status_lamp.h"

namespace vk::gui {

void setLabelText(GUIDispatch& dispatch, QLabel* label, const std::string& text) {
  if (label == nullptr) return;
  dispatch.runLatestOnUI(static_cast<const void*>(label),
                         [label = QPointer<QLabel>(label), t = QString::fromStdString(text)] {
                           if (!label) return;
                           label->setText(t);
                           label->setToolTip(t);
                         });
}

void setTextEditText(GUIDispatch& dispatch, QPlainTextEdit* box, const std::string& text) {
  if (box == nullptr) return;
  dispatch.runLatestOnUI(static_cast<const void*>(box),
                         [box = QPointer<QPlainTextEdit>(box), t = QString::fromStdString(text)] {
                           if (!box) return;
                           box->setPlainText(t);
                         });
}

void setStatusLineState(GUIDispatch& dispatch, StatusLamp* lamp, QLabel* label, int level, const std::string& text) {
  if (lamp == nullptr) return;
  const RGB c = statusLabelTextColor(level);
  // The key is the lamp's level cell, and one closure carries both lamp and label, so a newer
  // state replaces the two together.
  dispatch.runLatestOnUI(static_cast<const void*>(&lamp->level),
                         [lamp = QPointer<StatusLamp>(lamp), label = QPointer<QLabel>(label), level,
                          colour = QColor(c.r, c.g, c.b), t = QString::fromStdString(text)] {
                           if (!lamp) return;
                           // Stored before update(), because paintEvent reads the cell when the
                           // repaint comes.
                           lamp->level.store(level);
                           lamp->update();
                           // The label is optional: without one the lamp still changes.
                           if (!label) return;
                           // Changes one role in a copy of the palette, keeping the label's other
                           // colours.
                           QPalette p = label->palette();
                           p.setColor(QPalette::WindowText, colour);
                           label->setPalette(p);
                           label->update();
                           label->setText(t);
                         });
}

}  // namespace vk::gui
