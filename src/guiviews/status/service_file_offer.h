// The offer, once per GUI process, to bring the service's copy of the executable up to date
// when a status snapshot shows that it differs from the running build.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include "guiviews/framework/ui_prompts.h"
#include "guiviews/framework/ui_slot.h"
#include "guiviews/status/gui_status_snapshot.h"
#include "guiviews/status/privileged_actions.h"

namespace vk {

// The window's side of the offer; every call runs on the GUI thread.
struct ServiceFileOfferDeps {
  std::function<bool()> mainWindowExists;
  std::function<bool()> mainWindowVisible;
  std::function<bool()> trayIconExists;
  // The startup validation is under way and decides on the service itself.
  std::function<bool()> startupValidationPending;
  // Owned by the main window; asked only once the window exists.
  UIPrompts* prompts = nullptr;
  // serviceFileLabel's text and tooltip.
  std::function<void(const std::string& text)> setServiceFileLabel;
};

// The shell's main window (as its dispatch knows it), the window's visibility, tray and
// validation queries as given, the prompts, and serviceFileLabel among the slots.
ServiceFileOfferDeps liveServiceFileOfferDeps(GUIShellState& shell, const UISlots& slots, UIPrompts& prompts,
                                              std::function<bool()> mainWindowVisible,
                                              std::function<bool()> trayIconExists,
                                              std::function<bool()> startupValidationPending);

// The question of the offer for the three builds.
std::string serviceFileUpdateQuestion(const ServiceFileStatus& file);

class ServiceFileOffer {
 public:
  ServiceFileOffer(ServiceFileOfferDeps deps, PrivilegedServiceActions& actions);

  // For every status snapshot: asks when the service is installed with an outdated file, no
  // startup validation runs, the window is not hidden in the tray and this process was not
  // started for a pending action; the once-flag is taken last, so a snapshot that fails an
  // earlier test leaves the offer for a later one. Yes queues the update of the service file.
  void maybeOfferServiceFileUpdate(const GUIStatusSnapshot& snapshot);

  // Set when the offer is made, and by the startup validation when it takes the update over.
  std::atomic<bool> serviceFileUpdateOffered{false};

 private:
  ServiceFileOfferDeps deps_;
  PrivilegedServiceActions& actions_;
};

}  // namespace vk
