// The Qt side of the prompts: message boxes, the open-file dialog and described dialogs, modal
// over the main window, or over the innermost dialog open when they come up.
#pragma once

#include <QWidget>
#include <atomic>
#include <functional>
#include <vector>

#include "guiviews/framework/ui_prompts.h"

namespace vk::gui {

class QtPrompts final : public UIPrompts {
 public:
  // mainWindow: the owner as it is when a prompt is shown (null before it exists).
  QtPrompts(std::function<QWidget*()> mainWindow, const std::atomic<bool>& guiExiting)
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
  QWidget* owner() const;

  std::function<QWidget*()> mainWindow_;
  const std::atomic<bool>& guiExiting_;
  std::vector<QWidget*> openDialogs_;
};

// A Windows file filter ("Text (*.txt)|*.txt|All files (*.*)|*.*") as Qt names the same
// choices ("Text (*.txt);;All files (*.*)").
QString qtFileFilter(const std::string& windowsFilter);

}  // namespace vk::gui
