// The widget classes of our own: the painted status lamp, a label that ends overflowing text in
// an ellipsis, one that wraps it, and the main window with its closing handler.
#pragma once

#include <QLabel>
#include <QWidget>
#include <atomic>
#include <functional>

class QPainter;
class QPlainTextEdit;
class QSplitter;

namespace vk::gui {

// Paints one lamp for the rectangle the widget paints: its border, fill and white highlight in
// the colours of the level read once from the cell, pixel by pixel, so every pixel is one of the
// three colours or left as it was.
void paintStatusLamp(QPainter& p, const QRect& rect, const std::atomic<int>& level);

// Wider splitter handles that light up while the mouse is over them or drags them, with the
// tooltip that says so.
void decorateSplitter(QSplitter* splitter);

// A read-only box still takes the keyboard's selection, so that with the focus it shows its caret
// as every other box does and its text can be selected and copied without a mouse.
void setTextBoxReadOnly(QPlainTextEdit* box, bool readOnly);

class StatusLamp final : public QWidget {
 public:
  explicit StatusLamp(QWidget* parent = nullptr);
  // The line's level cell: 0 error, 1 good, 2 warning, 3 inactive; starts at 0.
  std::atomic<int> level{0};

 protected:
  void paintEvent(QPaintEvent* event) override;
};

// A widget's own tooltip. Qt shows a widget's tooltip over its children that have none, so a
// splitter's would stand over every pane: it goes to the handles between them instead.
void setOwnToolTip(QWidget* widget, const QString& tip);
QString ownToolTip(const QWidget* widget);

// Plain text always; the whole text stays in text() while the painted one is cut to fit, each
// of its lines on its own. While it is cut, the pointer over it shows the whole text, unless
// the label has a tooltip of its own.
class ElidedLabel final : public QLabel {
 public:
  explicit ElidedLabel(const QString& text, QWidget* parent = nullptr);
  QSize minimumSizeHint() const override;
  // The lines as painted at that width (CR LF or LF between lines; LF between the results).
  static QString elidedLines(const QFontMetrics& metrics, const QString& text, int width);
  // Whether the text as painted now is cut.
  bool cut() const;

 protected:
  bool event(QEvent* event) override;
  void paintEvent(QPaintEvent* event) override;
};

// Plain text that goes on in the next line where it does not fit, never cut inside a word. It
// asks for the width of its text in one line (QLabel's own guess folds a short text into a
// block, even where the room is there) and for the height that a given width needs.
class WrappedLabel final : public QLabel {
 public:
  explicit WrappedLabel(const QString& text, QWidget* parent = nullptr);
  QSize sizeHint() const override;
};

class MainWindowWidget final : public QWidget {
 public:
  // Returns whether the close may proceed; without a handler it always may.
  std::function<bool()> onClosing;
  std::function<void()> onActivated;

 protected:
  void closeEvent(QCloseEvent* event) override;
  void changeEvent(QEvent* event) override;
};

}  // namespace vk::gui
