// What the GUI's root is started with, whichever toolkit builds the window.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/config.h"
#include "core/gui_settings.h"
#include "core/service_install.h"
#include "domainrules/rules_state.h"
#include "guiviews/framework/tray_view.h"
#include "guiviews/status/gui_status_collect.h"

namespace vk {

class DomainRulesStore;

struct GUIStartOptions {
  std::vector<std::string> args;  // after the program path
  VeskConfig config;
  GUISettings settings;
  std::vector<std::string> personalRules;
  bool commonAdminBlocked = false;
  std::string domainRulesStatePath;  // logged when known
  TrayFactory trayFactory;           // empty: the system's notification area
  // Where the service page's operations find the manager and the executable to install, which
  // the status passes also compare the service's copy with; empty: the live ones, with this
  // executable.
  std::function<ServiceInstallEnv()> installEnv;
  // Where the status passes look; empty: the live service API, process runner and memory.
  std::function<std::unique_ptr<LiveGUIStatusSources>()> statusSources;
  // A copy of the rules state as it stands; empty: none.
  std::function<DomainRulesState()> domainRulesState;
  // The process's rules state, which the window's rule editors, the rules server's client and
  // the update check work on; null: the window keeps one of its own in memory, made from the
  // configuration, and does not synchronise it with the server at start.
  DomainRulesStore* domainRulesStore = nullptr;
};

}  // namespace vk
