/*
 * Runs modal Qt dialogs in nested event loops and turns their outcome into plain values: a bool
 * for a question, a string for a described dialog or a chosen file, empty when the user gives
 * none. Each prompt takes its parent from owner(), which prefers the last entry of openDialogs_ to
 * the main window, so a prompt raised from inside a described dialog stacks on it. The focus is
 * recorded before a dialog comes up and given back after it has closed. Questions, choosers and
 * described dialogs are not shown without a parent or once guiExiting_ is set; messageBox makes no
 * such check.
 */
#include "gui/qt/qt_prompts.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFileDialog>
#include <QKeyEvent>
#include <QMessageBox>
#include <QPointer>
#include <QSplitter>
#include <QStringList>
#include <memory>
#include <optional>
#include <set>

#include "gui/qt/qt_focus.h"
#include "gui/qt/qt_translations.h"
#include "gui/qt/widget_builder.h"
#include "gui/qt/widgets.h"

namespace vk::gui {
namespace {

// Walks the tree depth first. A button without an action is left out, and a repeated action is
// listed twice, which does no harm because the caller uses it as a map key.
void collectActions(const UINode& n, std::vector<std::string>& out) {
  if (n.kind == UIKind::button && !n.action.empty()) out.push_back(n.action);
  for (const UINode& c : n.children) collectActions(c, out);
}

QMessageBox::Icon boxIcon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::error:
      return QMessageBox::Critical;
    case MessageIcon::warning:
      return QMessageBox::Warning;
    case MessageIcon::information:
      break;
  }
  return QMessageBox::Information;
}

// Where the user was when a prompt came up: the keyboard goes back there once it is answered.
class FocusKept {
 public:
  // A null owner leaves both pointers null, and the destructor then does nothing.
  explicit FocusKept(QWidget* owner)
      : window_(owner != nullptr ? owner->window() : nullptr),
        focus_(window_ != nullptr ? window_->focusWidget() : nullptr) {}
  // Both are QPointers because the window or the control may be deleted while the prompt's event
  // loop runs.
  ~FocusKept() {
    if (window_ && focus_) giveFocusBack(*window_, focus_);
  }
  FocusKept(const FocusKept&) = delete;
  FocusKept& operator=(const FocusKept&) = delete;

 private:
  QPointer<QWidget> window_;
  QPointer<QWidget> focus_;
};

// A question with Yes and No over the owner; the close box and Esc answer No.
bool ask(QWidget* owner, const std::atomic<bool>& exiting, const std::string& title, const std::string& text,
         MessageIcon icon, QMessageBox::StandardButton byDefault) {
  // No box is shown here, so false alone does not prove that the user refused.
  if (owner == nullptr || exiting.load()) return false;
  // Declared before the box: locals are destroyed in reverse order, so the box is gone when the
  // focus is given back.
  const FocusKept kept(owner);
  QMessageBox box(boxIcon(icon), QString::fromStdString(title), QString::fromStdString(text),
                  QMessageBox::Yes | QMessageBox::No, owner);
  // By default Qt guesses the format, and a text that looks like HTML would be rendered as markup.
  box.setTextFormat(Qt::PlainText);
  box.setDefaultButton(byDefault);
  box.setEscapeButton(QMessageBox::No);
  return box.exec() == QMessageBox::Yes;
}

// While a dialog the program opened by itself runs: it takes a key only once it is the active
// window and the key went down there, so a key held or typed for another window (a Space, an
// Enter) never presses its buttons.
class UnaskedKeys final : public QObject {
 public:
  // The filter sits on the application because key events go to the dialog's focused child, not to
  // the dialog itself.
  explicit UnaskedKeys(QDialog& dialog) : dialog_(dialog) { qApp->installEventFilter(this); }
  ~UnaskedKeys() override { qApp->removeEventFilter(this); }
  UnaskedKeys(const UnaskedKeys&) = delete;
  UnaskedKeys& operator=(const UnaskedKeys&) = delete;

  bool eventFilter(QObject* receiver, QEvent* event) override {
    const QEvent::Type type = event->type();
    if (type != QEvent::KeyPress && type != QEvent::KeyRelease) return false;
    auto* w = qobject_cast<QWidget*>(receiver);
    if (w == nullptr || w->window() != &dialog_) return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // A Space already held when the dialog appears arrives as auto-repeat: it is never inserted,
    // so its repeats and its release are swallowed. A fresh press in the active dialog is inserted
    // and passes.
    if (type == QEvent::KeyPress && !key->isAutoRepeat() && dialog_.isActiveWindow()) down_.insert(key->key());
    // Read before the erase below, so the release that ends an accepted press still reaches the
    // button.
    const bool ours = down_.contains(key->key());
    if (type == QEvent::KeyRelease && !key->isAutoRepeat()) down_.erase(key->key());
    return !ours;
  }

 private:
  QDialog& dialog_;
  std::set<int> down_;
};

// The built dialog while runOpenDialog waits for the user.
class QtOpenDialog final : public UIOpenDialog {
 public:
  // Both references point at locals of runOpenDialog, so this handle must not be used after that
  // call returns.
  QtOpenDialog(const BuiltWidgets& built, QDialog& dialog) : built_(built), dialog_(dialog) {}
  UISlot* slot(const std::string& name) const override { return built_.slot(name); }
  // The flag matters besides reject(): before exec() a rejection would not keep the dialog from
  // being shown.
  void cancel() override {
    cancelled = true;
    dialog_.reject();
  }
  bool cancelled = false;

 private:
  const BuiltWidgets& built_;
  QDialog& dialog_;
};

}  // namespace

QString qtFileFilter(const std::string& windowsFilter) {
  const QStringList parts = QString::fromStdString(windowsFilter).split(QLatin1Char('|'));
  QStringList choices;
  // Takes description and patterns in pairs. "Text|*.txt|" splits into three parts, and the empty
  // third one is ignored.
  for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
    const QString patterns = parts[i + 1].split(QLatin1Char(';'), Qt::SkipEmptyParts).join(QLatin1Char(' '));
    // Qt reads the patterns from the parentheses at the end of the description.
    const QString named = parts[i].trimmed();
    // "Text (*.txt;*.log)|*.txt;*.log" does not end in "(*.txt *.log)", so it becomes "Text
    // (*.txt;*.log) (*.txt *.log)".
    choices << (named.endsWith(QLatin1Char('(') + patterns + QLatin1Char(')'))
                    ? named
                    : named + QStringLiteral(" (") + patterns + QLatin1Char(')'));
  }
  return choices.join(QStringLiteral(";;"));
}

void QtPrompts::messageBox(const std::string& title, const std::string& text, MessageIcon icon) {
  const FocusKept kept(owner());
  QMessageBox box(boxIcon(icon), QString::fromStdString(title), QString::fromStdString(text), QMessageBox::Ok, owner());
  box.setTextFormat(Qt::PlainText);
  box.exec();
}

bool QtPrompts::askYesNo(const std::string& title, const std::string& text, MessageIcon icon) {
  return ask(owner(), guiExiting_, title, text, icon, QMessageBox::Yes);
}

bool QtPrompts::askYesNoDefaultNo(const std::string& title, const std::string& text, MessageIcon icon) {
  return ask(owner(), guiExiting_, title, text, icon, QMessageBox::No);
}

QWidget* QtPrompts::owner() const {
  if (!openDialogs_.empty()) return openDialogs_.back();
  return mainWindow_ ? mainWindow_() : nullptr;
}

Result<std::string> QtPrompts::runDialog(const UINode& description) { return runOpenDialog(description, nullptr, {}); }

Result<std::string> QtPrompts::runOpenDialog(const UINode& description,
                                             const std::function<void(UIOpenDialog& open)>& opened,
                                             const UIDialogActions& inPlace) {
  if (description.kind != UIKind::dialog) return fail("the description is no dialog");
  QWidget* parent = owner();
  // A success with an empty string, the same answer as a dialog the user dismissed.
  if (parent == nullptr || guiExiting_.load()) return std::string();
  const FocusKept kept(parent);

  // Every other button closes the dialog with its action as the answer.
  std::string answer;
  // Null until the widgets are built: the handlers must exist before the dialog does, so they
  // capture this variable and answer by reference.
  QDialog* dialog = nullptr;
  std::vector<std::string> buttons;
  collectActions(description, buttons);
  std::map<std::string, UIAction> actions(inPlace.begin(), inPlace.end());
  for (const std::string& action : buttons) {
    // Keeps the caller's handler, which leaves the dialog open unless it cancels it.
    if (inPlace.contains(action)) continue;
    actions[action] = [&answer, &dialog, action] {
      answer = action;
      if (dialog) dialog->accept();
    };
  }
  auto built = buildWidgets(description, actions, parent);
  if (!built) return fail(built.error());
  // The cast relies on the kind check at the top. Deleting the dialog here also takes it off its
  // Qt parent's list of children.
  std::unique_ptr<QDialog> own(static_cast<QDialog*>(built->root));
  dialog = own.get();
  for (QSplitter* splitter : dialog->findChildren<QSplitter*>()) decorateSplitter(splitter);
  // Esc and the close box reject it and leave the answer empty.
  dialog->setModal(true);
  QtOpenDialog open(*built, *dialog);
  // Pushed before the callback runs, so a prompt raised from there already has this dialog as its
  // owner.
  openDialogs_.push_back(dialog);
  if (opened) opened(open);
  // A dialog its owner cancelled before the wait is never shown.
  focusFirstField(*dialog);
  // Declared after own, so the filter is removed before the dialog it refers to is destroyed.
  std::optional<UnaskedKeys> unasked;
  if (description.unasked) unasked.emplace(*dialog);
  if (!open.cancelled) dialog->exec();
  openDialogs_.pop_back();
  // A cancel wins even when a button has already stored its action.
  return open.cancelled ? std::string() : answer;
}

Result<std::string> QtPrompts::chooseOpenFile(const std::string& title, const std::string& filter) {
  QWidget* parent = owner();
  if (parent == nullptr || guiExiting_.load()) return std::string();
  const FocusKept kept(parent);
  QFileDialog dialog(parent, QString::fromStdString(title), fileDialogStartFolder(), qtFileFilter(filter));
  dialog.setAcceptMode(QFileDialog::AcceptOpen);
  dialog.setFileMode(QFileDialog::ExistingFile);
  if (dialog.exec() != QDialog::Accepted) return std::string();
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return std::string();
  return QDir::toNativeSeparators(chosen.front()).toStdString();
}

Result<std::string> QtPrompts::chooseSaveFile(const std::string& title, const std::string& fileName,
                                              const std::string& filter) {
  QWidget* parent = owner();
  if (parent == nullptr || guiExiting_.load()) return std::string();
  const FocusKept kept(parent);
  QFileDialog dialog(parent, QString::fromStdString(title), fileDialogStartFolder(), qtFileFilter(filter));
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  // Lets the user name a file that does not exist yet, which ExistingFile would refuse.
  dialog.setFileMode(QFileDialog::AnyFile);
  // Qt asks before it replaces an existing file unless told otherwise.
  dialog.selectFile(QString::fromStdString(fileName));
  if (dialog.exec() != QDialog::Accepted) return std::string();
  const QStringList chosen = dialog.selectedFiles();
  if (chosen.isEmpty()) return std::string();
  return QDir::toNativeSeparators(chosen.front()).toStdString();
}

}  // namespace vk::gui
