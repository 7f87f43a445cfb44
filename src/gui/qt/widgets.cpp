/*
 * Paints and measures the small widgets and holds free helpers for splitters, tooltips and text
 * boxes. The lamp's paint event hands its atomic level cell to the free painter, which fills three
 * ellipses over one another. The eliding label keeps its full text in QLabel, and both its
 * painting and its cut check elide line by line against the contents width, so the tooltip matches
 * what is on screen. The main window passes close and activation events on to optional handlers.
 */
#include "gui/qt/widgets.h"

#include <QCloseEvent>
#include <QHelpEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSplitter>
#include <QToolTip>

#include "guiviews/framework/status_lamp.h"

namespace vk::gui {
namespace {

QColor qcolor(RGB c) { return QColor(c.r, c.g, c.b); }

void fillEllipse(QPainter& p, const LampEllipse& e, RGB color) {
  const QColor c = qcolor(color);
  for (const LampRow& row : lampEllipseRows(e)) p.fillRect(row.x, row.y, row.width, 1, c);
}

}  // namespace

void paintStatusLamp(QPainter& p, const QRect& rect, const std::atomic<int>& level) {
  // One load serves both colours. With two, a store from another thread in between could pair one
  // level's border with another's fill.
  const int lv = level.load();
  const LampGeometry g = statusLampGeometry(rect.x(), rect.y(), rect.width(), rect.height());
  // The order matters: each later ellipse is painted over the earlier ones.
  fillEllipse(p, g.border, statusLampBorderColor(lv));
  fillEllipse(p, g.fill, statusLampColor(lv));
  fillEllipse(p, g.highlight, RGB{255, 255, 255});
}

void setTextBoxReadOnly(QPlainTextEdit* box, bool readOnly) {
  box->setReadOnly(readOnly);
  // This has to follow setReadOnly, which replaces the interaction flags itself.
  if (readOnly) box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
}

StatusLamp::StatusLamp(QWidget* parent) : QWidget(parent) {
  setFixedSize(16, 16);
  // The ellipses leave the corners unpainted, so Qt must fill in the background beneath them.
  setAttribute(Qt::WA_OpaquePaintEvent, false);
}

void StatusLamp::paintEvent(QPaintEvent*) {
  QPainter p(this);
  paintStatusLamp(p, rect(), level);
}

ElidedLabel::ElidedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  setTextFormat(Qt::PlainText);
  setText(text);
}

// Width 0 lets a layout squeeze the label below the width of its text.
QSize ElidedLabel::minimumSizeHint() const { return QSize(0, QLabel::minimumSizeHint().height()); }

QString ElidedLabel::elidedLines(const QFontMetrics& metrics, const QString& text, int width) {
  QStringList lines = text.split(QLatin1Char('\n'));
  for (QString& line : lines) {
    // "a\r\nb" splits into "a\r" and "b"; the carriage return goes before measuring, and the
    // result is "a\nb".
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    line = metrics.elidedText(line, Qt::ElideRight, width);
  }
  return lines.join(QLatin1Char('\n'));
}

// Compares line by line after dropping the carriage return. Comparing elidedLines with text()
// would report any CR LF text as cut.
bool ElidedLabel::cut() const {
  const QFontMetrics metrics = fontMetrics();
  const int width = contentsRect().width();
  for (QString line : text().split(QLatin1Char('\n'))) {
    if (line.endsWith(QLatin1Char('\r'))) line.chop(1);
    if (metrics.elidedText(line, Qt::ElideRight, width) != line) return true;
  }
  return false;
}

bool ElidedLabel::event(QEvent* event) {
  if (event->type() == QEvent::ToolTip && toolTip().isEmpty() && cut()) {
    QToolTip::showText(static_cast<QHelpEvent*>(event)->globalPos(), text(), this);
    return true;
  }
  return QLabel::event(event);
}

void ElidedLabel::paintEvent(QPaintEvent*) {
  QPainter p(this);
  const QRect r = contentsRect();
  p.setPen(palette().color(foregroundRole()));
  p.drawText(r, static_cast<int>(alignment()), elidedLines(fontMetrics(), text(), r.width()));
}

WrappedLabel::WrappedLabel(const QString& text, QWidget* parent) : QLabel(parent) {
  // Texts such as "<nil>" are shown as they are, never as markup.
  setTextFormat(Qt::PlainText);
  setText(text);
  setWordWrap(true);
}

QSize WrappedLabel::sizeHint() const {
  const QMargins m = contentsMargins();
  // Without a wrap flag the text breaks only at its own newlines, so this is the width of the
  // longest line. At 100 pixels, with contents margins of 2 on each side and margin() 3, the hint
  // is 100 + 4 + 6 = 110 wide.
  const int oneLine = fontMetrics().boundingRect(QRect(0, 0, QWIDGETSIZE_MAX, QWIDGETSIZE_MAX), 0, text()).width();
  const int width = oneLine + m.left() + m.right() + 2 * margin();
  return QSize(width, heightForWidth(width));
}

void MainWindowWidget::closeEvent(QCloseEvent* event) {
  if (onClosing && !onClosing()) {
    event->ignore();
    return;
  }
  event->accept();
}

void MainWindowWidget::changeEvent(QEvent* event) {
  // ActivationChange also comes when the window loses activation; isActiveWindow lets only the
  // gain through.
  if (event->type() == QEvent::ActivationChange && isActiveWindow() && onActivated) onActivated();
  QWidget::changeEvent(event);
}

void setOwnToolTip(QWidget* widget, const QString& tip) {
  if (widget == nullptr) return;
  auto* splitter = qobject_cast<QSplitter*>(widget);
  if (splitter == nullptr) return widget->setToolTip(tip);
  for (int i = 0; i < splitter->count(); ++i) {
    if (QSplitterHandle* handle = splitter->handle(i)) handle->setToolTip(tip);
  }
}

QString ownToolTip(const QWidget* widget) {
  if (widget == nullptr) return {};
  const auto* splitter = qobject_cast<const QSplitter*>(widget);
  if (splitter == nullptr) return widget->toolTip();
  // The first handle is never shown; the second lies between the first two panes.
  return splitter->count() > 1 ? splitter->handle(1)->toolTip() : QString();
}

void decorateSplitter(QSplitter* splitter) {
  if (splitter == nullptr) return;
  splitter->setHandleWidth(8);
  splitter->setStyleSheet(
      "QSplitter::handle { background-color: palette(button); }"
      "QSplitter::handle:hover, QSplitter::handle:pressed { background-color: rgb(28, 151, 214); }");
  // Reaches only the handles of panes already added, so call this after filling the splitter.
  // WA_Hover repaints a handle as the mouse enters or leaves.
  for (int i = 0; i < splitter->count(); ++i) {
    QSplitterHandle* handle = splitter->handle(i);
    if (handle == nullptr) continue;
    handle->setAttribute(Qt::WA_Hover, true);
    handle->setToolTip(QString::fromUtf8("Перетащите подсвеченную линию, чтобы изменить размеры областей"));
  }
}

}  // namespace vk::gui
