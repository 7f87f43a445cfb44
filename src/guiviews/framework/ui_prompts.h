// Message boxes, file dialogs and dialogs, behind one interface that each toolkit layer
// implements, so that a flow asks the user the same way on every toolkit. A dialog is a
// description (a dialog node) like every window and page. Everything here runs on the GUI
// thread and waits for the user.
#pragma once

#include <functional>
#include <map>
#include <string>

#include "base/result.h"
#include "guiviews/framework/ui_description.h"
#include "guiviews/framework/ui_slot.h"

namespace vk {

enum class MessageIcon { error, information, warning };

// A dialog while it runs: its named controls, and a close that answers "" as Esc does.
class UIOpenDialog : public UISlots {
 public:
  virtual void cancel() = 0;
};

// The handlers of a dialog's controls that act while it stays open, by action name: a button's
// click, a list box's selection change and activation.
using UIDialogActions = std::map<std::string, std::function<void()>>;

// Message boxes, questions and dialogs shown while a dialog runs are owned by the innermost
// open dialog, so the dialogs below stay blocked until they are answered.
class UIPrompts {
 public:
  virtual ~UIPrompts() = default;

  // A modal message box with an OK button, over the main window once it exists.
  virtual void messageBox(const std::string& title, const std::string& text, MessageIcon icon) = 0;

  // A modal question with the buttons Yes and No over the main window; true for Yes. No and
  // closing the box answer false; without a main window, or once the GUI exits, nothing is
  // shown and the answer is false.
  virtual bool askYesNo(const std::string& title, const std::string& text, MessageIcon icon) = 0;
  // askYesNo with No as the default button, for a question whose Yes takes a risk: a stray
  // Enter answers No. A toolkit layer that does not override it asks as askYesNo does.
  virtual bool askYesNoDefaultNo(const std::string& title, const std::string& text, MessageIcon icon) {
    return askYesNo(title, text, icon);
  }

  // Builds the described dialog and runs it modally over the main window. A button closes it
  // and answers its action; Esc and the close box answer "" (and so does a press of a disabled
  // button: none). Without a main window, or once the GUI exits, nothing is shown and the
  // answer is "". An error: the dialog could not be built.
  virtual Result<std::string> runDialog(const UINode& dialog) = 0;

  // A modal open-file dialog over the main window that picks one existing file, leaving the
  // process's current folder as it was. The filter names its choices the Windows way: a
  // description and its patterns, each followed by "|" but the last ("Text (*.txt)|*.txt").
  // The chosen path; "" when the user cancels, and without a main window or once the GUI
  // exits (nothing shown). An error: the dialog itself failed.
  virtual Result<std::string> chooseOpenFile(const std::string& title, const std::string& filter) = 0;

  // A modal save-file dialog over the main window, proposing `fileName` and asking before it
  // replaces an existing file; the filter as for chooseOpenFile. The chosen path, "" on a
  // cancel, and as chooseOpenFile without a main window. A toolkit layer without one fails.
  virtual Result<std::string> chooseSaveFile(const std::string& title, const std::string& fileName,
                                             const std::string& filter) {
    (void)title, (void)fileName, (void)filter;
    return fail("окно сохранения файла недоступно");
  }

  // runDialog for a dialog that its owner changes or closes while it runs: the built dialog is
  // handed to `opened` before the wait for the user and lives until this call returns. The
  // controls whose action is in `inPlace` run that handler and leave the dialog open; every
  // other button closes it with its action. A toolkit layer that does not override it runs
  // the dialog without handing it over.
  virtual Result<std::string> runOpenDialog(const UINode& dialog, const std::function<void(UIOpenDialog& open)>& opened,
                                            const UIDialogActions& inPlace) {
    (void)opened;
    (void)inPlace;
    return runDialog(dialog);
  }
  Result<std::string> runOpenDialog(const UINode& dialog, const std::function<void(UIOpenDialog& open)>& opened) {
    return runOpenDialog(dialog, opened, {});
  }
};

}  // namespace vk
