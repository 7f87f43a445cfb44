// The Qt side of a slot handle: one built widget behind the toolkit-free UISlot.
#pragma once

#include <QPlainTextEdit>
#include <QPointer>
#include <QWidget>

#include "guiviews/framework/ui_slot.h"

namespace vk::gui {

class QtSlot final : public UISlot {
 public:
  QtSlot(UIKind kind, QWidget* widget) : kind_(kind), widget_(widget) {}

  QWidget* widget() const { return widget_.data(); }

  UIKind kind() const override { return kind_; }
  void setText(const std::string& text) override;
  void scrollToEnd() override;
  std::string text() const override;
  void setToolTip(const std::string& text) override;
  std::string toolTip() const override;
  void setEnabled(bool on) override;
  bool enabled() const override;
  void setChecked(bool on) override;
  bool checked() const override;
  void setItems(const std::vector<std::string>& items) override;
  std::vector<std::string> items() const override;
  int selectedIndex() const override;
  void setSelectedIndex(int index) override;
  void setReadOnly(bool on) override;
  bool readOnly() const override;
  void focus() override;
  void setTextColor(RGB color) override;
  void setLampLevel(int level) override;
  int lampLevel() const override;
  void setVisible(bool shown) override;
  bool visible() const override;

 private:
  UIKind kind_;
  QPointer<QWidget> widget_;
};

inline QString qs(const std::string& s) { return QString::fromStdString(s); }

// Multi-line boxes keep line feeds; the slots speak CR LF.
QString multiLineToQt(const std::string& text);

// A multi-line box's text set by the program, and whether such a set runs now: its change
// signal then is no user edit.
void setPlainTextQuietly(QPlainTextEdit& box, const QString& text);
bool settingTextQuietly(const QPlainTextEdit& box);

}  // namespace vk::gui
