// Shows a status snapshot in the main window: the view of gui_status_view.h written through the
// slot handles (the status lines and labels through the newest-per-control writers, so a text a
// background thread posted earlier never lands over it), then the snapshot handed to the work
// of the other pages. GUI thread only, except setLifecycleActionButtonsBusy, which only posts.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "guiviews/framework/ui_dispatch.h"
#include "guiviews/framework/ui_slot.h"
#include "guiviews/status/gui_status_snapshot.h"
#include "guiviews/status/gui_status_view.h"

namespace vk {

using GUIStatusHook = std::function<void(const GUIStatusSnapshot&)>;

struct GUIStatusRenderer {
  GUIDispatch& dispatch;
  const UISlots& uiSlots;
  // A background task runs (a key has a running chain).
  std::function<bool()> busy;
  // Whether the process runs elevated, asked while rendering.
  std::function<bool()> elevated;
  // The service log exists, else the GUI log (serviceOrGUILogExists).
  std::function<bool()> logExists;
  // Run in order after the service page's buttons (the simple-mode start buttons).
  std::vector<GUIStatusHook> afterServiceButtons;
  // Run in order after the component buttons (the system-status page, the offers).
  std::vector<GUIStatusHook> afterComponentButtons;
};

// Empty functions count as false; empty hooks are skipped.
void renderGUIStatusOnUI(const GUIStatusRenderer& r, const GUIStatusSnapshot& s);

// A null button is ignored.
void setButtonAvailability(UISlot* button, bool enabled, const std::string& toolTip);

void applyServiceButtons(const UISlots& slots, const ServiceButtonsView& v);
void updateServiceButtons(const UISlots& slots, bool busy, const GUIStatusSnapshot& s, bool logExists);
// stopEverything goes to both simple-mode stop buttons; a DNS backup awaiting its decision
// overwrites the DNS-proxy line.
void applyComponentActionButtons(GUIDispatch& dispatch, const UISlots& slots, const ComponentButtonsView& v);
void updateComponentActionButtons(GUIDispatch& dispatch, const UISlots& slots, bool busy, const GUIStatusSnapshot& s);

// Posts the disabling, with the busy tooltip, of the fourteen buttons that start or stop
// something; the next rendering brings them back. Any thread.
void setLifecycleActionButtonsBusy(GUIDispatch& dispatch, const UISlots& slots);

// An existing file that is not a folder.
bool fileExists(const std::string& path);
bool serviceOrGUILogExists();

}  // namespace vk
