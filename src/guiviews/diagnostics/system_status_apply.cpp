/*
 * Renders a status snapshot on the system-status page: the rules and configuration are fetched, a
 * view is built from them and the snapshot, and its texts and colour go to the page's named slots.
 */
#include "guiviews/diagnostics/system_status_apply.h"

#include "guiviews/framework/main_window_description.h"
#include "guiviews/framework/ui_setters.h"

namespace vk {

void applySystemStatusView(GUIDispatch& dispatch, const UISlots& slots, const systemStatusView& v) {
  UISlot* summary = slots.slot("systemStatusSummaryLabel");
  setLabelText(dispatch, summary, v.headline);
  setLabelText(dispatch, slots.slot("systemStatusUpdatedLabel"), v.updated);
  // The order is the slot numbering, service at 0 to routing at 6; moving an entry moves its text
  // to another label.
  const std::string* const facts[] = {&v.service, &v.versions, &v.applied, &v.dns, &v.rules, &v.sync, &v.routing};
  int index = 0;
  for (const std::string* fact : facts) {
    setLabelText(dispatch, slots.slot(slotOf("systemStatusFactLabels", index++)), *fact);
  }
  setTextEditText(dispatch, slots.slot("systemStatusAttentionBox"), formatSystemIssues(v.issues));
  // Called on the slot itself, so a missing label must be ruled out here.
  if (summary != nullptr) summary->setTextColor(systemStatusLevelColor(v.level));
}

void renderSystemStatusOnUI(const SystemStatusRenderer& r, const GUIStatusSnapshot& s) {
  const DomainRulesState rules = r.rulesState ? r.rulesState() : DomainRulesState{};
  const VeskConfig configuration = r.configuration ? r.configuration() : VeskConfig{};
  applySystemStatusView(r.dispatch, r.uiSlots, buildSystemStatusView(s, rules, configuration));
}

}  // namespace vk
