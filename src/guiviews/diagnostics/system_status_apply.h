// Shows a status snapshot on the system-status page: the view of system_status_view.h built from
// the snapshot, a fresh copy of the domain-rules state and the GUI's configuration, written
// through the slot handles (texts through the newest-per-control writers, the headline's colour
// at once). GUI thread only.
#pragma once

#include <functional>

#include "core/config.h"
#include "domainrules/rules_state.h"
#include "guiviews/diagnostics/system_status_view.h"
#include "guiviews/framework/ui_dispatch.h"
#include "guiviews/framework/ui_slot.h"
#include "guiviews/status/gui_status_snapshot.h"

namespace vk {

struct SystemStatusRenderer {
  GUIDispatch& dispatch;
  const UISlots& uiSlots;
  // Asked once per rendering; an empty function gives an empty record.
  std::function<DomainRulesState()> rulesState;
  std::function<VeskConfig()> configuration;
};

void applySystemStatusView(GUIDispatch& dispatch, const UISlots& slots, const systemStatusView& v);
void renderSystemStatusOnUI(const SystemStatusRenderer& r, const GUIStatusSnapshot& s);

}  // namespace vk
