/*
 * Gives toolkit-free code one handle to a built Qt widget. Typed properties are reached by casting
 * the held pointer, so a handle whose widget is gone or of another type ignores the call or reads
 * as empty, false, 0 or -1. Changes made by the program are kept apart from the user's in two
 * ways: the list setters block signals, while plain text boxes carry a mark that
 * settingTextQuietly reads.
 */
#include "gui/qt/qt_slot.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QSignalBlocker>

#include "gui/qt/qt_focus.h"
#include "gui/qt/widgets.h"

namespace vk::gui {
namespace {

std::string str(const QString& s) { return s.toStdString(); }

}  // namespace

QString multiLineToQt(const std::string& text) { return qs(text).replace("\r\n", "\n"); }

namespace {
constexpr const char* kSettingText = "vkSettingText";
}  // namespace

// QPlainTextEdit reports every change of its text alike: the mark tells the program's own.
void setPlainTextQuietly(QPlainTextEdit& box, const QString& text) {
  // The old value is put back rather than cleared: if a change handler sets the text again, the
  // inner call restores true and the outer mark stands until the outer call ends.
  const QVariant before = box.property(kSettingText);
  box.setProperty(kSettingText, true);
  box.setPlainText(text);
  box.setProperty(kSettingText, before);
}

// A box that was never marked has no such property, and the invalid QVariant converts to false.
bool settingTextQuietly(const QPlainTextEdit& box) { return box.property(kSettingText).toBool(); }

// The window test comes last because a widget of any type can be a window; the more specific types
// must win.
void QtSlot::setText(const std::string& text) {
  QWidget* w = widget_.data();
  if (auto* label = qobject_cast<QLabel*>(w)) {
    label->setText(qs(text));
  } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
    button->setText(qs(text));
  } else if (auto* edit = qobject_cast<QLineEdit*>(w)) {
    edit->setText(qs(text));
  } else if (auto* box = qobject_cast<QPlainTextEdit*>(w)) {
    setPlainTextQuietly(*box, multiLineToQt(text));
  } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
    group->setTitle(qs(text));
  } else if (w != nullptr && w->isWindow()) {
    w->setWindowTitle(qs(text));
  }
}

void QtSlot::scrollToEnd() {
  if (auto* box = qobject_cast<QPlainTextEdit*>(widget_.data())) {
    box->verticalScrollBar()->setValue(box->verticalScrollBar()->maximum());
  }
}

std::string QtSlot::text() const {
  QWidget* w = widget_.data();
  if (auto* label = qobject_cast<QLabel*>(w)) return str(label->text());
  if (auto* button = qobject_cast<QAbstractButton*>(w)) return str(button->text());
  if (auto* edit = qobject_cast<QLineEdit*>(w)) return str(edit->text());
  // The reverse of multiLineToQt: "a\nb" reads back as "a\r\nb", so a text set with bare line
  // feeds does not come back unchanged.
  if (auto* box = qobject_cast<QPlainTextEdit*>(w)) return str(box->toPlainText().replace("\n", "\r\n"));
  if (auto* group = qobject_cast<QGroupBox*>(w)) return str(group->title());
  return w != nullptr && w->isWindow() ? str(w->windowTitle()) : std::string();
}

void QtSlot::setToolTip(const std::string& text) { setOwnToolTip(widget_.data(), qs(text)); }

std::string QtSlot::toolTip() const { return str(ownToolTip(widget_.data())); }

void QtSlot::setEnabled(bool on) {
  if (!widget_) return;
  // The order matters: the focus is handed on while the widget still holds it, and it can be taken
  // back only after enabling, because a disabled widget refuses it.
  if (!on) handFocusOnFrom(*widget_);
  widget_->setEnabled(on);
  if (on) takeFocusBack(*widget_);
}

// Also false when a parent is disabled, so it can differ from the last setEnabled.
bool QtSlot::enabled() const { return widget_ && widget_->isEnabled(); }

void QtSlot::setChecked(bool on) {
  if (auto* box = qobject_cast<QCheckBox*>(widget_.data())) box->setChecked(on);
}

bool QtSlot::checked() const {
  auto* box = qobject_cast<QCheckBox*>(widget_.data());
  return box != nullptr && box->isChecked();
}

void QtSlot::setItems(const std::vector<std::string>& items) {
  auto* list = qobject_cast<QListWidget*>(widget_.data());
  if (list == nullptr) return;
  // The program's change: no selection handler runs.
  const QSignalBlocker quiet(list);
  list->clear();
  for (const std::string& item : items) list->addItem(qs(item));
  // After a refill nothing is selected, and selectedIndex gives -1.
  list->setCurrentRow(-1);
}

std::vector<std::string> QtSlot::items() const {
  std::vector<std::string> out;
  if (auto* list = qobject_cast<QListWidget*>(widget_.data())) {
    for (int i = 0; i < list->count(); ++i) out.push_back(str(list->item(i)->text()));
  }
  return out;
}

int QtSlot::selectedIndex() const {
  auto* list = qobject_cast<QListWidget*>(widget_.data());
  if (list == nullptr) return -1;
  const QList<QListWidgetItem*> selected = list->selectedItems();
  // Goes by the selection and not by the current row, which can remain on an unselected item.
  return selected.isEmpty() ? -1 : list->row(selected.front());
}

void QtSlot::setSelectedIndex(int index) {
  auto* list = qobject_cast<QListWidget*>(widget_.data());
  if (list == nullptr) return;
  const QSignalBlocker quiet(list);
  // With 3 items, index 2 selects the last one, while 3 or -1 clears both the selection and the
  // current row.
  if (index < 0 || index >= list->count()) {
    list->clearSelection();
    list->setCurrentRow(-1);
    return;
  }
  list->setCurrentRow(index);
  list->scrollToItem(list->item(index));
}

void QtSlot::setReadOnly(bool on) {
  // Stricter than readOnly(), which answers for any plain text box whatever its kind.
  if (kind_ != UIKind::textEditor) return;
  if (auto* box = qobject_cast<QPlainTextEdit*>(widget_.data())) setTextBoxReadOnly(box, on);
}

bool QtSlot::readOnly() const {
  auto* box = qobject_cast<QPlainTextEdit*>(widget_.data());
  return box != nullptr && box->isReadOnly();
}

void QtSlot::focus() {
  if (widget_) widget_->setFocus(Qt::OtherFocusReason);
}

void QtSlot::setTextColor(RGB color) {
  auto* label = qobject_cast<QLabel*>(widget_.data());
  if (label == nullptr) return;
  // Works on a copy of the label's palette, so its other colours stay as they are.
  QPalette p = label->palette();
  p.setColor(QPalette::WindowText, QColor(color.r, color.g, color.b));
  label->setPalette(p);
  label->update();
}

void QtSlot::setLampLevel(int level) {
  auto* lamp = dynamic_cast<StatusLamp*>(widget_.data());
  if (lamp == nullptr) return;
  lamp->level.store(level);
  lamp->update();
}

int QtSlot::lampLevel() const {
  auto* lamp = dynamic_cast<StatusLamp*>(widget_.data());
  return lamp != nullptr ? lamp->level.load() : 0;
}

void QtSlot::setVisible(bool shown) {
  if (widget_) widget_->setVisible(shown);
}

// isVisible() would be false until all parents are shown; this reports whether the widget itself
// is hidden, so it also works before its dialog opens.
bool QtSlot::visible() const { return widget_ && !widget_->isHidden(); }

}  // namespace vk::gui
