/*
 * Binds the domain-rule flows to the window. One function gathers borrowed pointers to the shell
 * and its named controls, plus a new HTTP client, into the dependency struct; the two others
 * publish the button and editor actions. Both action lists build their keys from an action name, a
 * colon and an editor's slot name, so a change to one must be made in the other. The shell, the
 * prompts, the status port and the slots must outlive the struct.
 */
#include "guiviews/rules/domain_rules_gui_deps.h"

#include <utility>

#include "core/app_log.h"
#include "guiviews/framework/gui_shell_state.h"
#include "guiviews/framework/main_window_description.h"
#include "guiviews/rules/domain_rules_gui.h"

namespace vk {
namespace {

std::string editorSlot(std::size_t i) { return slotOf("domainRuleEditors", static_cast<int>(i)); }

}  // namespace

DomainRulesGUIDeps liveDomainRulesGUIDeps(GUIShellState& shell, const UISlots& slots, UIPrompts& prompts,
                                          ServiceStatusPort& status) {
  DomainRulesGUIDeps d;
  d.tasks = &shell.tasks;
  d.dispatch = &shell.dispatch;
  d.prompts = &prompts;
  d.guiReady = &shell.guiReady;
  for (std::size_t i = 0; i < d.editors.size(); ++i) {
    d.editors[i] = slots.slot(editorSlot(i));
    d.summaryLabels[i] = slots.slot(slotOf("domainRulesSummaryLabels", static_cast<int>(i)));
  }
  for (std::size_t i = 0; i < d.simpleStatusLabels.size(); ++i) {
    d.simpleStatusLabels[i] = slots.slot(slotOf("simpleRulesStatusLabels", static_cast<int>(i)));
  }
  d.dnsSettingsStatusLabel = slots.slot("dnsSettingsStatusLabel");
  d.commonListButton = slots.slot("commonListButton");
  d.http = platform::makeHTTPClient();
  d.status = &status;
  d.log = writeAppLogLine;
  return d;
}

const std::vector<std::string>& DomainRulesGUI::actionNames() {
  static const std::vector<std::string> names = [] {
    std::vector<std::string> out{"importDomainRulesFromGUI"};
    // The 3 repeats the size of the deps' editors array, because this static list exists without
    // an instance; keep the two equal.
    for (std::size_t i = 0; i < 3; ++i) {
      for (const char* action : {"domainRulesEditorChanged:", "saveDomainRulesFromGUI:", "exportDomainRulesFromGUI:"}) {
        out.push_back(action + editorSlot(i));
      }
    }
    return out;
  }();
  return names;
}

std::map<std::string, std::function<void()>> DomainRulesGUI::actions() {
  std::map<std::string, std::function<void()>> out{
      {"importDomainRulesFromGUI", [this] { importDomainRulesFromGUI(); }}};
  for (std::size_t i = 0; i < d_.editors.size(); ++i) {
    UISlot* editor = d_.editors[i];
    // The handlers hold a raw this and the slot pointer by value, so the map must not be used
    // after the object is gone.
    out["domainRulesEditorChanged:" + editorSlot(i)] = [this, editor] { domainRulesEditorChanged(editor); };
    out["saveDomainRulesFromGUI:" + editorSlot(i)] = [this, editor] { saveDomainRulesFromGUI(editor); };
    out["exportDomainRulesFromGUI:" + editorSlot(i)] = [this, editor] { exportDomainRulesFromGUI(editor); };
  }
  return out;
}

}  // namespace vk
