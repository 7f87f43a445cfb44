/*
 * Connects the two rule dialogs to the main window. The deps bundle a port over the window's
 * DomainRulesGUI, a server over its rules client and hooks into the shell's dispatch and tasks;
 * the action map turns that bundle into handlers keyed by name. The handlers share ownership of
 * the bundle and, through it, of the rules, while the shell and the prompts are held by plain
 * pointer and have to outlive it.
 */
#include "guiviews/window/gui_window_rules_dialogs.h"

#include "core/app_log.h"
#include "guiviews/rules/common_rules_dialog.h"
#include "guiviews/rules/domain_rules_analysis_dialog.h"
#include "guiviews/rules/rules_client_server.h"

namespace vk {
namespace {

// The action map and the name list both use these constants, so a new action has to be added in
// both places.
constexpr const char* kShowCommonList = "showCommonDomainRulesFromGUI";
constexpr const char* kShowAnalysis = "showDomainRulesAnalysisFromGUI";

// The main window's rules and its "Общий список" button (may be null).
class WindowRulesForDialogs final : public DomainRulesDialogWindowPort {
 public:
  WindowRulesForDialogs(std::shared_ptr<DomainRulesGUI> rules, UISlot* commonListButton)
      : rules_(std::move(rules)), button_(commonListButton) {}
  DomainRulesState domainRulesStateSnapshot() override { return rules_->deps().store->domainRulesStateSnapshot(); }
  std::vector<std::string> currentPersonalDomainRuleDraftLines() override {
    return rules_->currentPersonalDomainRuleDraftLines();
  }
  void refreshDomainRulesSummary() override { rules_->refreshDomainRulesSummary(); }
  void refreshDomainRuleEditorsFromState() override { rules_->refreshDomainRuleEditorsFromState(); }
  void enableCommonListButton(bool enabled) override {
    if (button_ != nullptr) button_->setEnabled(enabled);
  }
  DomainRulesApplyNotes applyCurrentDomainRulesState(bool flush) override {
    const DomainRulesApplyResult r = rules_->applyCurrentDomainRulesState(flush);
    // Only the presence of each error crosses over, not the error itself: rules applied with a
    // good save and a failed flush become {true, false, true}.
    return DomainRulesApplyNotes{r.applied, r.saveError.has_value(), r.flushError.has_value()};
  }

 private:
  std::shared_ptr<DomainRulesGUI> rules_;
  UISlot* button_;
};

}  // namespace

std::shared_ptr<const DomainRulesDialogDeps> windowDomainRulesDialogDeps(GUIShellState& shell, const UISlots& slots,
                                                                         UIPrompts& prompts,
                                                                         const std::shared_ptr<DomainRulesGUI>& rules) {
  // The button is looked up once, here, so its slot has to exist by now for enableCommonListButton
  // to have any effect later.
  auto d = std::make_shared<DomainRulesDialogDeps>(
      std::make_shared<WindowRulesForDialogs>(rules, slots.slot("commonListButton")),
      std::make_shared<RulesClientServer>(rules->deps().client));
  d->prompts = &prompts;
  // The hooks run after this function has returned, so they carry a copied pointer to the shell.
  GUIShellState* s = &shell;
  d->runOnUI = [s](std::function<void()> fn) { s->dispatch.runOnUI(std::move(fn)); };
  d->runTaskKey = [s](const std::string& key, const std::string& title, std::function<void()> fn) {
    return s->tasks.runTaskKey(key, title, std::move(fn));
  };
  // An empty log function in the rules' deps falls back to the application log.
  d->log = rules->deps().log ? rules->deps().log : writeAppLogLine;
  return d;
}

std::map<std::string, std::function<void()>> domainRulesDialogActions(
    const std::shared_ptr<const DomainRulesDialogDeps>& deps) {
  // The common-list dialog receives the shared pointer itself and can keep the deps alive beyond
  // the click, while the analysis gets a plain reference, held up by the handler's own copy.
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
