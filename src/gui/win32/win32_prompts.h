// The Win32 side of the prompts: message boxes, the open-file dialog and described dialogs,
// modal over the main window, or over the innermost dialog open when they come up. A dialog runs its own modal loop
// with the owner disabled: a button answers its action, Esc and the close box answer "", Enter presses the described
// default button.
#pragma once

#include <windows.h>

#include <atomic>
#include <functional>
#include <vector>

#include "guiviews/framework/ui_prompts.h"

namespace vk::gui::win32 {

class Win32Prompts final : public UIPrompts {
 public:
  // mainWindow: the owner as it is when a prompt is shown (null before it exists).
  Win32Prompts(std::function<HWND()> mainWindow, const std::atomic<bool>& guiExiting)
      : mainWindow_(std::move(mainWindow)), guiExiting_(guiExiting) {}

  void messageBox(const std::string& title, const std::string& text, MessageIcon icon) override;
  bool askYesNo(const std::string& title, const std::string& text, MessageIcon icon) override;
  bool askYesNoDefaultNo(const std::string& title, const std::string& text, MessageIcon icon) override;
  using UIPrompts::runOpenDialog;
  Result<std::string> runOpenDialog(const UINode& dialog, const std::function<void(UIOpenDialog& open)>& opened,
                                    const UIDialogActions& inPlace) override;
  Result<std::string> runDialog(const UINode& dialog) override;
  Result<std::string> chooseOpenFile(const std::string& title, const std::string& filter) override;
  Result<std::string> chooseSaveFile(const std::string& title, const std::string& fileName,
                                     const std::string& filter) override;

 private:
  // The innermost open dialog, else the main window (null before it exists).
  HWND owner() const;

  std::function<HWND()> mainWindow_;
  const std::atomic<bool>& guiExiting_;
  std::vector<HWND> openDialogs_;
};

// The MessageBoxW style of a message box's icon.
UINT messageBoxStyle(MessageIcon icon);

}  // namespace vk::gui::win32
