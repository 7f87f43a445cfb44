// Prompts that answer dialogs and file dialogs from a script: each shown dialog is kept, a dialog run for its
// owner is handed over with a slot per named node, and a hook runs while it "waits for the
// user", so a test can change or close it from there as the GUI thread would.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "guiviews/ui_prompts.h"
#include "support/fake_ui_slots.h"

namespace vk::testing {

class ScriptedDialogs final : public UIPrompts {
 public:
  class OpenDialog final : public UIOpenDialog {
   public:
    explicit OpenDialog(const UINode& dialog) {
      for (const UINode* node : namedNodes(dialog)) slots_.add(node->name, node->kind).setText(node->text);
    }
    UISlot* slot(const std::string& name) const override { return slots_.slot(name); }
    void cancel() override { cancelled = true; }
    bool cancelled = false;

   private:
    FakeSlots slots_;
  };

  void messageBox(const std::string& title, const std::string& text, MessageIcon) override {
    messages.push_back(title);
    messageTexts.push_back(text);
  }
  bool askYesNo(const std::string& title, const std::string&, MessageIcon) override {
    messages.push_back(title);
    return false;
  }
  Result<std::string> runDialog(const UINode& dialog) override {
    return runOpenDialog(dialog, [](UIOpenDialog&) {});
  }
  Result<std::string> runOpenDialog(const UINode& dialog,
                                    const std::function<void(UIOpenDialog& open)>& opened) override {
    if (buildError) return fail(*buildError);
    shown.push_back(dialog);
    OpenDialog open(dialog);
    opened(open);
    if (whileOpen) whileOpen(open);
    lastText = open.slot(textSlot) ? open.slot(textSlot)->text() : "";
    return open.cancelled ? std::string() : answer;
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
};

}  // namespace vk::testing
