/*
 * Turns a description tree into live Qt widgets and a map from slot names to handles.
 * Builder::make creates the widget for a node and recurses into its children, through fillBox for
 * layouts and directly for tabs and splitters; decorate then applies the common properties and
 * registers the name. Handles gather in out and repeated names in twice. buildWidgets compares
 * them with the names in the description and either hands everything over or deletes the whole
 * tree and returns an error.
 */
#include "gui/qt/widget_builder.h"

#include <QCheckBox>
#include <QDialog>
#include <QFontDatabase>
#include <QFontInfo>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSplitter>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QTabWidget>
#include <QVBoxLayout>
#include <algorithm>

#include "base/text.h"
#include "gui/qt/qt_slot.h"
#include "gui/qt/widgets.h"

namespace vk::gui {
namespace {

// The family asked for when it has a fixed pitch here; else the system's fixed font; else the
// first of the usual fixed families that is installed. The fontconfig "monospace" alias alone is
// not enough: it may lead to a family that Qt does not report as fixed-pitch (Noto Sans Mono).
// Widens a line edit, past the description's widths where need be, until the sample shows whole
// in its own font: the contents' width less the two pixels Qt keeps free each side of the text.
void holdWhole(QLineEdit* edit, const QString& sample) {
  // The edit's width less its contents rectangle is what frame and padding take, and it can be
  // measured before any layout has run. For a sample 100 pixels wide, no text margins and a
  // contents rectangle of 194 in an edit 200 wide, need is 100 + 0 + 4 + 6 = 110.
  QStyleOptionFrame frame;
  frame.initFrom(edit);
  frame.lineWidth = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, &frame, edit);
  const int contents = edit->style()->subElementRect(QStyle::SE_LineEditContents, &frame, edit).width();
  const QMargins margins = edit->textMargins();
  const int need = QFontMetrics(edit->font()).horizontalAdvance(sample) + margins.left() + margins.right() + 4 +
                   (edit->width() - contents);
  if (edit->minimumWidth() < need) edit->setMinimumWidth(need);
  // A described maximum of 115 with a need of 140 becomes 140, so that it does not hold the edit
  // below the width just computed.
  if (edit->maximumWidth() < need) edit->setMaximumWidth(need);
}

// QFont holds only a request; QFontInfo tells which font it resolves to, so each candidate is
// judged by what would really be drawn. The size and weight of f go along with whichever font is
// chosen. If none of the candidates has a fixed pitch, the requested family comes back as it was
// asked for.
QFont fixedPitchFont(QFont f, const QString& family) {
  auto fixed = [](const QFont& candidate) { return QFontInfo(candidate).fixedPitch(); };
  f.setFamily(family);
  f.setStyleHint(QFont::Monospace);
  if (fixed(f)) return f;
  QFont system = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  system.setPointSizeF(f.pointSizeF());
  system.setBold(f.bold());
  if (fixed(system)) return system;
  for (const char* known : {"DejaVu Sans Mono", "Liberation Mono", "Noto Mono", "Courier New"}) {
    QFont candidate = f;
    candidate.setFamily(QString::fromUtf8(known));
    candidate.setStyleHint(QFont::TypeWriter, QFont::PreferMatch);
    // A missing family is silently replaced by another, which may well be fixed-pitch itself, so
    // the resolved name must match the one asked for.
    if (fixed(candidate) && QFontInfo(candidate).family() == candidate.family()) return candidate;
  }
  return f;
}

// Serves one build: out and twice grow as the tree is walked and are read by buildWidgets
// afterwards. The action map is held by reference and must live as long as the builder.
class Builder {
 public:
  explicit Builder(const std::map<std::string, UIAction>& actions) : actions_(actions) {}

  BuiltWidgets out;
  std::vector<std::string> twice;

  // A widget for the node, or null for spacers (which only a layout holds).
  QWidget* make(const UINode& n, QWidget* parent) {
    QWidget* w = nullptr;
    switch (n.kind) {
      case UIKind::window: {
        auto* win = new MainWindowWidget;
        win->setWindowTitle(qs(n.text));
        if (n.width > 0 && n.height > 0) win->resize(n.width, n.height);
        fillBox(win, n, Qt::Vertical);
        w = win;
        break;
      }
      case UIKind::dialog: {
        auto* dialog = new QDialog(parent);
        dialog->setWindowTitle(qs(n.text));
        if (n.width > 0 && n.height > 0) dialog->resize(n.width, n.height);
        fillBox(dialog, n, Qt::Vertical);
        w = dialog;
        break;
      }
      case UIKind::column:
      case UIKind::page:
        w = new QWidget(parent);
        fillBox(w, n, Qt::Vertical);
        break;
      case UIKind::row:
        w = new QWidget(parent);
        fillBox(w, n, Qt::Horizontal);
        break;
      case UIKind::group:
        w = new QGroupBox(qs(n.text), parent);
        fillBox(w, n, Qt::Vertical);
        break;
      case UIKind::tabs: {
        auto* tabs = new QTabWidget(parent);
        for (const UINode& page : n.children) {
          QWidget* p = make(page, tabs);
          if (p) tabs->addTab(p, qs(page.text));
        }
        w = tabs;
        break;
      }
      case UIKind::splitter: {
        auto* s = new QSplitter(n.vertical ? Qt::Vertical : Qt::Horizontal, parent);
        if (n.handleWidth >= 0) s->setHandleWidth(n.handleWidth);
        s->setChildrenCollapsible(false);
        // Counts the widgets added, not the children, because spacers yield none: for a label, a
        // spacer and a list, the list's stretch factor goes to index 1.
        int i = 0;
        for (const UINode& c : n.children) {
          QWidget* cw = make(c, s);
          if (!cw) continue;
          s->addWidget(cw);
          if (c.stretch > 0) s->setStretchFactor(i, c.stretch);
          ++i;
        }
        w = s;
        break;
      }
      case UIKind::label:
        if (n.elide) {
          w = new ElidedLabel(qs(n.text), parent);
        } else {
          // A text that does not fit goes on in the next line instead of being cut in a word;
          // the layouts give the label the height its width needs.
          w = new WrappedLabel(qs(n.text), parent);
        }
        break;
      case UIKind::button: {
        auto* b = new QPushButton(qs(n.text), parent);
        // In a dialog Enter presses the described default button and no other.
        b->setAutoDefault(n.defaultButton);
        b->setDefault(n.defaultButton);
        // The lambda copies the function, so the action map may go away after the build. A button
        // that names no action at all stays enabled.
        if (const UIAction* a = action(n)) {
          QObject::connect(b, &QPushButton::clicked, b, [a = *a] { a(); });
        } else if (!n.action.empty()) {
          b->setEnabled(false);
        }
        w = b;
        break;
      }
      case UIKind::checkBox: {
        auto* c = new QCheckBox(qs(n.text), parent);
        c->setChecked(n.checked);
        if (const UIAction* a = action(n)) QObject::connect(c, &QCheckBox::clicked, c, [a = *a] { a(); });
        w = c;
        break;
      }
      case UIKind::lineEdit: {
        auto* e = new QLineEdit(qs(n.text), parent);
        e->setPlaceholderText(qs(n.placeholder));
        if (n.password) e->setEchoMode(QLineEdit::Password);
        if (const UIAction* a = action(n)) QObject::connect(e, &QLineEdit::textEdited, e, [a = *a] { a(); });
        if (const UIAction* a = named(n.activate)) QObject::connect(e, &QLineEdit::returnPressed, e, [a = *a] { a(); });
        w = e;
        break;
      }
      case UIKind::reportBox:
      case UIKind::textEditor: {
        auto* t = new QPlainTextEdit(parent);
        t->setPlainText(multiLineToQt(n.text));
        setTextBoxReadOnly(t, n.kind == UIKind::reportBox || n.readOnly);
        // Tab moves between controls as it does everywhere else: no list takes a tab character.
        t->setTabChangesFocus(true);
        if (const UIAction* a = action(n)) {
          // textChanged also fires when code sets the text, so the handler asks whether a slot is
          // doing that at the moment. The initial text was set before this connection and runs
          // nothing.
          QObject::connect(t, &QPlainTextEdit::textChanged, t, [t, a = *a] {
            if (!settingTextQuietly(*t)) a();
          });
        }
        t->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        t->setHorizontalScrollBarPolicy(n.noWrap ? Qt::ScrollBarAsNeeded : Qt::ScrollBarAlwaysOff);
        t->setLineWrapMode(n.noWrap ? QPlainTextEdit::NoWrap : QPlainTextEdit::WidgetWidth);
        w = t;
        break;
      }
      case UIKind::listBox: {
        auto* l = new QListWidget(parent);
        l->setSelectionMode(QAbstractItemView::SingleSelection);
        for (const std::string& item : n.items) l->addItem(qs(item));
        // The slots change the list under a signal blocker, so these are the user's.
        if (const UIAction* a = action(n))
          QObject::connect(l, &QListWidget::itemSelectionChanged, l, [a = *a] { a(); });
        if (const UIAction* a = named(n.activate))
          QObject::connect(l, &QListWidget::itemActivated, l, [a = *a] { a(); });
        w = l;
        break;
      }
      case UIKind::lamp:
        w = new StatusLamp(parent);
        break;
      case UIKind::spacer:
      case UIKind::vspacer:
        return nullptr;
    }
    decorate(w, n);
    return w;
  }

 private:
  const UIAction* action(const UINode& n) const { return named(n.action); }
  const UIAction* named(const std::string& name) const {
    // An empty name, an unknown name and an entry holding an empty function all count as no
    // action.
    if (name.empty()) return nullptr;
    auto it = actions_.find(name);
    return it == actions_.end() || !it->second ? nullptr : &it->second;
  }

  void fillBox(QWidget* w, const UINode& n, Qt::Orientation o) {
    QBoxLayout* layout = o == Qt::Vertical ? static_cast<QBoxLayout*>(new QVBoxLayout(w)) : new QHBoxLayout(w);
    const UIMargins m = n.margins.value_or(UIMargins{});
    layout->setContentsMargins(m.left, m.top, m.right, m.bottom);
    if (n.spacing >= 0) layout->setSpacing(n.spacing);
    for (const UINode& c : n.children) {
      if (c.kind == UIKind::spacer || c.kind == UIKind::vspacer) {
        layout->addStretch(1);
        continue;
      }
      QWidget* cw = make(c, w);
      if (cw) layout->addWidget(cw, c.stretch);
    }
    if (n.kind == UIKind::row && n.trailingSpacer) layout->addStretch(1);
  }

  void decorate(QWidget* w, const UINode& n) {
    if (!n.toolTip.empty()) setOwnToolTip(w, qs(n.toolTip));
    // Only ever disables: setEnabled(n.enabled) would revive a button that make() disabled for
    // want of its action.
    if (!n.enabled) w->setEnabled(false);
    // A button never gets narrower than its caption.
    if (n.minWidth >= 0) {
      // With minWidth 135 and a caption that needs 160, the button gets 160.
      w->setMinimumWidth(n.kind == UIKind::button ? std::max(n.minWidth, w->sizeHint().width()) : n.minWidth);
    }
    if (n.maxWidth >= 0) w->setMaximumWidth(n.maxWidth);
    if (n.minHeight >= 0) w->setMinimumHeight(n.minHeight);
    if (n.maxHeight >= 0) w->setMaximumHeight(n.maxHeight);
    if (n.kind == UIKind::window || n.kind == UIKind::dialog) {
      if (n.minWidth >= 0 && n.minHeight >= 0) w->setMinimumSize(n.minWidth, n.minHeight);
    }
    if (!n.fontFamily.empty() || n.pointSize > 0 || n.bold) {
      QFont f = w->font();
      // The family goes first because fixedPitchFont may return a different font altogether; a
      // described size and bold are then laid over it.
      if (!n.fontFamily.empty()) f = fixedPitchFont(f, qs(n.fontFamily));
      if (n.pointSize > 0) f.setPointSize(n.pointSize);
      if (n.bold) f.setBold(true);
      w->setFont(f);
    }
    // Needs the final font and the described width limits, so it follows both.
    if (auto* edit = qobject_cast<QLineEdit*>(w); edit != nullptr && !n.fitText.empty()) holdWhole(edit, qs(n.fitText));
    if (!n.visible && n.kind != UIKind::window && n.kind != UIKind::dialog) w->setVisible(false);
    if (!n.name.empty()) {
      w->setObjectName(qs(n.name));
      // emplace keeps the first handle under a name and reports the second as not inserted; the
      // later widget then has no handle and the build fails.
      if (!out.handles.emplace(n.name, std::make_unique<QtSlot>(n.kind, w)).second) twice.push_back(n.name);
    }
  }

  const std::map<std::string, UIAction>& actions_;
};

}  // namespace

Result<BuiltWidgets> buildWidgets(const UINode& root, const std::map<std::string, UIAction>& actions, QWidget* parent) {
  Builder builder(actions);
  QWidget* w = builder.make(root, parent);
  if (w == nullptr) return fail("the description's root is no widget");
  std::vector<std::string> unfilled;
  // A named spacer gets no widget and so never reaches decorate(); its name turns up here as
  // unfilled.
  for (const UINode* n : namedNodes(root)) {
    if (builder.out.slot(n->name) == nullptr) {
      unfilled.push_back(n->name);
    }
  }
  if (!unfilled.empty() || !builder.twice.empty()) {
    // Deleting the root takes its descendants along and detaches it from parent, so a failed build
    // leaves no widgets behind. Missing slots are reported ahead of duplicates when both occur.
    delete w;
    if (!unfilled.empty()) return fail("unfilled slots: " + join(unfilled, ", "));
    return fail("slots filled twice: " + join(builder.twice, ", "));
  }
  builder.out.root = w;
  // out is a member, so without the move it would be copied, which its map of unique_ptr forbids.
  return std::move(builder.out);
}

}  // namespace vk::gui
