// What the rule analysis, common-list and history dialogs need of the window: the prompts, the
// GUI thread and the keyed tasks, the main window's rules and the rules server. The server's
// operations run only in tasks, never on the GUI thread.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "guiviews/framework/ui_prompts.h"
#include "guiviews/rules/domain_rules_dialog_ports.h"

namespace vk {

class DomainRulesDialogDeps {
 public:
  // Neither port may be null; the deps share them with the tasks the dialogs start.
  DomainRulesDialogDeps(std::shared_ptr<DomainRulesDialogWindowPort> window,
                        std::shared_ptr<CommonRulesServerPort> server);

  UIPrompts* prompts = nullptr;
  // Posts to the GUI thread and goes on.
  std::function<void(std::function<void()>)> runOnUI;
  // The GUI's keyed tasks (runTaskKey).
  std::function<bool(const std::string& key, const std::string& title, std::function<void()> fn)> runTaskKey;
  std::function<void(const std::string&)> log;

  DomainRulesDialogWindowPort& window() const { return *window_; }
  CommonRulesServerPort& server() const { return *server_; }

 private:
  std::shared_ptr<DomainRulesDialogWindowPort> window_;
  std::shared_ptr<CommonRulesServerPort> server_;
};

}  // namespace vk
