/*
 * Moves the keyboard focus inside one window when a dialog opens or a control is disabled and
 * enabled again. handFocusOnFrom and giveFocusBack go through handOn, which describes the tab
 * chain as stops, lets focusHandoff pick one and notes the move in the window's FocusReturn.
 * takeFocusBack reads that note to decide whether the control regains the focus. So
 * handFocusOnFrom has to run before the control is disabled, while the focus is still in it.
 */
#include "gui/qt/qt_focus.h"

#include <QAbstractItemView>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <vector>

#include "guiviews/framework/focus_handoff.h"

namespace vk::gui {
namespace {

// Lists and other item views count as fields; a read-only text box does not.
bool takesTyping(const QWidget& w) {
  if (qobject_cast<const QLineEdit*>(&w) != nullptr || qobject_cast<const QAbstractItemView*>(&w) != nullptr) {
    return true;
  }
  const auto* text = qobject_cast<const QPlainTextEdit*>(&w);
  return text != nullptr && !text->isReadOnly();
}

// The window's record of the keyboard handed on, kept with the window.
FocusReturn& focusReturnOf(QWidget& window) {
  // The record is a named child of the window, so it is found again on later calls and destroyed
  // with it.
  static const QString kName = QStringLiteral("vkFocusReturn");
  struct Keeper : QObject {
    FocusReturn loan;
  };
  auto* keeper = static_cast<Keeper*>(window.findChild<QObject*>(kName, Qt::FindDirectChildrenOnly));
  if (keeper == nullptr) {
    keeper = new Keeper;
    keeper->setObjectName(kName);
    keeper->setParent(&window);
  }
  return keeper->loan;
}

// Focus from the losing widget (inside lost, which is about to be disabled) to the next one.
void handOn(QWidget& window, QWidget& losing, const QWidget* lost) {
  std::vector<QWidget*> chain;
  std::vector<FocusStop> stops;
  std::size_t from = 0;
  QWidget* w = &window;
  do {
    if (w == &losing) from = stops.size();
    // The losing widget is kept even if Tab skips it, because from must be its index among the
    // stops.
    if (w == &losing || (w->window() == &window && (w->focusPolicy() & Qt::TabFocus) != 0)) {
      const bool gone = lost != nullptr && (w == lost || lost->isAncestorOf(w));
      chain.push_back(w);
      stops.push_back(
          {.usable = !gone && w->isEnabled() && w->isVisibleTo(&window) && w->isVisible(), .field = takesTyping(*w)});
    }
    w = w->nextInFocusChain();
  } while (w != nullptr && w != &window);
  const auto next = focusHandoff(stops, from);
  focusReturnOf(window).handedOn(&losing, next ? chain[*next] : nullptr);
  if (next) {
    chain[*next]->setFocus(Qt::OtherFocusReason);
  } else {
    losing.clearFocus();
  }
}

}  // namespace

void focusFirstField(QWidget& dialog) {
  QWidget* byDefault = nullptr;
  QWidget* w = &dialog;
  // The focus chain is a ring, so the walk ends on returning to the dialog.
  do {
    if (w != &dialog && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus) != 0) {
      if (takesTyping(*w)) {
        w->setFocus(Qt::OtherFocusReason);
        return;
      }
      if (auto* b = qobject_cast<QPushButton*>(w); byDefault == nullptr && b != nullptr && b->isDefault())
        byDefault = b;
    }
    w = w->nextInFocusChain();
  } while (w != nullptr && w != &dialog);
  if (byDefault != nullptr) byDefault->setFocus(Qt::OtherFocusReason);
}

void handFocusOnFrom(QWidget& losing) {
  QWidget* window = losing.window();
  QWidget* focus = window->focusWidget();
  if (focus == nullptr || (focus != &losing && !losing.isAncestorOf(focus))) return;
  handOn(*window, *focus, &losing);
}

void takeFocusBack(QWidget& enabled) {
  QWidget* window = enabled.window();
  // takesBack is asked first, so the record is consulted even when the control is still disabled.
  if (focusReturnOf(*window).takesBack(&enabled, window->focusWidget()) && enabled.isEnabled()) {
    enabled.setFocus(Qt::OtherFocusReason);
  }
}

void giveFocusBack(QWidget& window, const QPointer<QWidget>& control) {
  if (control.isNull() || control->window() != &window) return;
  if (control->isEnabled() && control->isVisible()) {
    control->setFocus(Qt::OtherFocusReason);
    return;
  }
  // Nothing is about to be disabled here, so no subtree is ruled out.
  handOn(window, *control, nullptr);
}

}  // namespace vk::gui
