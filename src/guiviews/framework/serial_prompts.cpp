/*
 * Tells GUIDispatch when a prompt opens and when it closes, around calls to another UIPrompts. The
 * methods here share one path: an OpenModal on the stack reports the opening, the arguments go
 * unchanged to inner_, and its answer goes back to the caller. The wrapper holds only references,
 * so the inner prompts and the dispatcher must outlive it.
 */
#include "guiviews/framework/serial_prompts.h"

namespace vk {
namespace {

// Open from the call until it returns, however it returns.
class OpenModal {
 public:
  explicit OpenModal(GUIDispatch& dispatch) : dispatch_(dispatch) { dispatch_.modalOpened(); }
  ~OpenModal() { dispatch_.modalClosed(); }
  // A copy would report a second closing for a single opening.
  OpenModal(const OpenModal&) = delete;
  OpenModal& operator=(const OpenModal&) = delete;

 private:
  GUIDispatch& dispatch_;
};

}  // namespace

void SerialPrompts::messageBox(const std::string& title, const std::string& text, MessageIcon icon) {
  OpenModal open(dispatch_);
  inner_.messageBox(title, text, icon);
}

bool SerialPrompts::askYesNo(const std::string& title, const std::string& text, MessageIcon icon) {
  OpenModal open(dispatch_);
  // The result is made before open is destroyed, so modalClosed comes after the inner call has
  // ended, even if that call throws.
  return inner_.askYesNo(title, text, icon);
}

bool SerialPrompts::askYesNoDefaultNo(const std::string& title, const std::string& text, MessageIcon icon) {
  OpenModal open(dispatch_);
  return inner_.askYesNoDefaultNo(title, text, icon);
}

Result<std::string> SerialPrompts::runDialog(const UINode& dialog) {
  OpenModal open(dispatch_);
  return inner_.runDialog(dialog);
}

Result<std::string> SerialPrompts::chooseOpenFile(const std::string& title, const std::string& filter) {
  OpenModal open(dispatch_);
  return inner_.chooseOpenFile(title, filter);
}

Result<std::string> SerialPrompts::chooseSaveFile(const std::string& title, const std::string& fileName,
                                                  const std::string& filter) {
  OpenModal open(dispatch_);
  return inner_.chooseSaveFile(title, fileName, filter);
}

Result<std::string> SerialPrompts::runOpenDialog(const UINode& dialog,
                                                 const std::function<void(UIOpenDialog& open)>& opened,
                                                 const UIDialogActions& inPlace) {
  OpenModal open(dispatch_);
  return inner_.runOpenDialog(dialog, opened, inPlace);
}

}  // namespace vk
