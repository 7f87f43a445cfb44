// The prompts as every window hands them to its flows: each message box, question and dialog
// is counted as open while it runs, so that questions asked through GUIDispatch::askOnUI wait
// for it instead of opening over it. Both toolkits' prompts are wrapped the same way.
#pragma once

#include "guiviews/framework/ui_dispatch.h"
#include "guiviews/framework/ui_prompts.h"

namespace vk {

class SerialPrompts final : public UIPrompts {
 public:
  SerialPrompts(UIPrompts& inner, GUIDispatch& dispatch) : inner_(inner), dispatch_(dispatch) {}

  void messageBox(const std::string& title, const std::string& text, MessageIcon icon) override;
  bool askYesNo(const std::string& title, const std::string& text, MessageIcon icon) override;
  bool askYesNoDefaultNo(const std::string& title, const std::string& text, MessageIcon icon) override;
  Result<std::string> runDialog(const UINode& dialog) override;
  Result<std::string> chooseOpenFile(const std::string& title, const std::string& filter) override;
  Result<std::string> chooseSaveFile(const std::string& title, const std::string& fileName,
                                     const std::string& filter) override;
  Result<std::string> runOpenDialog(const UINode& dialog, const std::function<void(UIOpenDialog& open)>& opened,
                                    const UIDialogActions& inPlace) override;

 private:
  UIPrompts& inner_;
  GUIDispatch& dispatch_;
};

}  // namespace vk
