// Prompts that answer dialogs and file dialogs from a script: each shown dialog is kept, a dialog run for its
// owner is handed over with a slot per named node, and a hook runs while it "waits for the
// user", so a test can change or close it from there as the GUI thread would.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "guiviews/framework/ui_prompts.h"
#include "support/fake_ui_slots.h"

namespace vk::testing {

class ScriptedDialogs final : public UIPrompts {
 public:
  class OpenDialog final : public UIOpenDialog {
   public:
    OpenDialog(const UINode& dialog, const UIDialogActions& inPlace) : title(dialog.text), inPlace_(inPlace) {
      for (const UINode* node : namedNodes(dialog)) {
        FakeSlot& s = slots_.add(node->name, node->kind);
        s.setText(node->text);
        s.setItems(node->items);
        s.setEnabled(node->enabled);
        s.setReadOnly(node->readOnly || node->kind == UIKind::reportBox);
      }
    }
    UISlot* slot(const std::string& name) const override { return slots_.slot(name); }
    FakeSlot& at(const std::string& name) const { return *static_cast<FakeSlot*>(slots_.slot(name)); }
    void cancel() override { cancelled = true; }
    // The user acts on a control: an action that works in place runs its handler; any other
    // closes the dialog with it as the answer (ignored once the dialog was closed).
    void press(const std::string& action) {
      if (cancelled || closedWith) return;
      if (auto it = inPlace_.find(action); it != inPlace_.end()) {
        it->second();
        return;
      }
      closedWith = action;
    }
    bool closed() const { return cancelled || closedWith.has_value(); }
    const std::string title;
    bool cancelled = false;
    std::optional<std::string> closedWith;

   private:
    FakeSlots slots_;
    const UIDialogActions& inPlace_;
  };

  struct Message {
    std::string title, text;
    MessageIcon icon;
  };

  void messageBox(const std::string& title, const std::string& text, MessageIcon icon) override {
    messages.push_back(title);
    messageTexts.push_back(text);
    messageBoxes.push_back({title, text, icon});
    if (onMessage) onMessage(messageBoxes.back());
  }
  bool askYesNo(const std::string& title, const std::string& text, MessageIcon icon) override {
    messages.push_back(title);
    messageBoxes.push_back({title, text, icon});
    return yes;
  }
  Result<std::string> runDialog(const UINode& dialog) override {
    return runOpenDialog(dialog, [](UIOpenDialog&) {}, {});
  }
  using UIPrompts::runOpenDialog;
  Result<std::string> runOpenDialog(const UINode& dialog, const std::function<void(UIOpenDialog& open)>& opened,
                                    const UIDialogActions& inPlace) override {
    if (buildError) return fail(*buildError);
    shown.push_back(dialog);
    // On the heap, so that a flow touching it after its end is a use after free the sanitizer sees.
    auto owned = std::make_unique<OpenDialog>(dialog, inPlace);
    OpenDialog& open = *owned;
    if (opened) opened(open);
    if (whileOpen) whileOpen(open);
    lastText = open.slot(textSlot) ? open.slot(textSlot)->text() : "";
    if (open.cancelled) return std::string();
    return open.closedWith ? *open.closedWith : answer;
  }
  Result<std::string> chooseOpenFile(const std::string& title, const std::string& filter) override {
    fileDialogs.push_back({title, filter, ""});
    return fileChoice;
  }
  Result<std::string> chooseSaveFile(const std::string& title, const std::string& fileName,
                                     const std::string& filter) override {
    fileDialogs.push_back({title, filter, fileName});
    return fileChoice;
  }

  // The answer of every dialog that is not cancelled while open.
  std::string answer;
  std::optional<std::string> buildError;
  std::function<void(OpenDialog&)> whileOpen;
  // The slot whose text is kept as lastText when the dialog ends.
  std::string textSlot;
  std::string lastText;
  std::vector<UINode> shown;
  // The answer of every file dialog ("" as a cancel), and the title and filter of each shown.
  Result<std::string> fileChoice = std::string();
  struct FileDialog {
    std::string title, filter, proposedName;
  };
  std::vector<FileDialog> fileDialogs;
  std::vector<std::string> messages;
  // The texts of the message boxes, in order.
  std::vector<std::string> messageTexts;
  // Message boxes and questions with their texts and icons, in order.
  std::vector<Message> messageBoxes;
  // Runs while a message box "waits for the user".
  std::function<void(const Message&)> onMessage;
  // The answer of every Yes/No question.
  bool yes = false;
};

}  // namespace vk::testing
