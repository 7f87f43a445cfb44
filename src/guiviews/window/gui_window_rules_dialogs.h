// The window's rule dialogs: the analysis and the common-list dialog with its history and the
// administrator's login, over the window's domain rules and the shell's tasks.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "guiviews/rules/domain_rules_dialogs_deps.h"
#include "guiviews/rules/domain_rules_gui.h"
#include "guiviews/window/gui_shell_steps.h"

namespace vk {

// The dialogs' deps over the window's rules; the rules and the shell must outlive them.
std::shared_ptr<const DomainRulesDialogDeps> windowDomainRulesDialogDeps(GUIShellState& shell, const UISlots& slots,
                                                                         UIPrompts& prompts,
                                                                         const std::shared_ptr<DomainRulesGUI>& rules);

// The buttons "Общий список" and "Анализ" of the advanced DNS-proxy page, by their actions.
std::map<std::string, std::function<void()>> domainRulesDialogActions(
    const std::shared_ptr<const DomainRulesDialogDeps>& deps);
const std::vector<std::string>& domainRulesDialogActionNames();

}  // namespace vk
