#include "guiviews/window/gui_window_rules_dialogs.h"

#include "core/app_log.h"
#include "domainrules/rule_files.h"
#include "guiviews/rules/common_rules_dialog.h"
#include "guiviews/rules/domain_rules_analysis_dialog.h"

namespace vk {
namespace {

constexpr const char* kShowCommonList = "showCommonDomainRulesFromGUI";
constexpr const char* kShowAnalysis = "showDomainRulesAnalysisFromGUI";

}  // namespace

std::shared_ptr<const DomainRulesDialogDeps> windowDomainRulesDialogDeps(GUIShellState& shell, const UISlots& slots,
                                                                         UIPrompts& prompts,
                                                                         const std::shared_ptr<DomainRulesGUI>& rules) {
  auto d = std::make_shared<DomainRulesDialogDeps>();
  d->prompts = &prompts;
  GUIShellState* s = &shell;
  d->runOnUI = [s](std::function<void()> fn) { s->dispatch.runOnUI(std::move(fn)); };
  d->runTaskKey = [s](const std::string& key, const std::string& title, std::function<void()> fn) {
    return s->tasks.runTaskKey(key, title, std::move(fn));
  };
  d->log = rules->deps().log ? rules->deps().log : writeAppLogLine;
  const std::shared_ptr<DomainRulesStore> store = rules->deps().store;
  d->domainRulesStateSnapshot = [store] { return store->domainRulesStateSnapshot(); };
  d->currentPersonalDomainRuleDraftLines = [rules] { return rules->currentPersonalDomainRuleDraftLines(); };
  // The administrator's list is read as the personal editors' text is: as a ".txt" rule file.
  d->parseRulesText = [](const std::string& text) { return parseImportedDomainRules(text, ".txt"); };
  d->refreshDomainRulesSummary = [rules] { rules->refreshDomainRulesSummary(); };
  d->refreshDomainRuleEditorsFromState = [rules] { rules->refreshDomainRuleEditorsFromState(); };
  UISlot* button = slots.slot("commonListButton");
  d->enableCommonListButton = [button](bool on) {
    if (button != nullptr) button->setEnabled(on);
  };
  d->applyCurrentDomainRulesState = [rules](bool flush) {
    const DomainRulesApplyResult r = rules->applyCurrentDomainRulesState(flush);
    return DomainRulesApplyNotes{r.applied, r.saveError.has_value(), r.flushError.has_value()};
  };
  if (const std::shared_ptr<DomainRulesClient>& client = rules->deps().client) {
    // The client lives as long as the rules, which the functions above hold.
    bindDomainRulesClient(*d, *client);
  } else {
    const Error none("сервер списков не настроен");
    d->refreshDomainRulesOnline = [none] { return RulesOperationResult{{}, none}; };
    d->loginCommonRulesAdmin = [none](const std::string&) { return RulesOperationResult{{}, none}; };
    d->saveCommonDomainRulesOnline = [none](const std::vector<std::string>&) { return RulesOperationResult{{}, none}; };
    d->loadCommonDomainRulesHistoryOnline = [none](int) { return CommonHistoryResult{{}, {}, none}; };
    d->loadCommonDomainRuleVersionOnline = [none](const std::string&) { return CommonVersionResult{{}, {}, none}; };
    d->rollbackCommonDomainRulesOnline = [none](const std::string&, const std::vector<std::string>&) {
      return RulesOperationResult{{}, none};
    };
    d->currentDomainAdminToken = [] { return std::string(); };
  }
  return d;
}

std::map<std::string, std::function<void()>> domainRulesDialogActions(
    const std::shared_ptr<const DomainRulesDialogDeps>& deps) {
  return {
      {kShowCommonList, [deps] { showCommonDomainRulesFromGUI(deps); }},
      {kShowAnalysis, [deps] { showDomainRulesAnalysisFromGUI(*deps); }},
  };
}

const std::vector<std::string>& domainRulesDialogActionNames() {
  static const std::vector<std::string> names = {kShowCommonList, kShowAnalysis};
  return names;
}

}  // namespace vk
