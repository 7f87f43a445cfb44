// What the GUI's root is started with, whichever toolkit builds the window.
#pragma once

#include <string>
#include <vector>

#include "core/config.h"
#include "core/gui_settings.h"
#include "guiviews/tray_view.h"

namespace vk {

struct GUIStartOptions {
  std::vector<std::string> args;  // after the program path
  VeskConfig config;
  GUISettings settings;
  std::vector<std::string> personalRules;
  bool commonAdminBlocked = false;
  std::string domainRulesStatePath;  // logged when known
  TrayFactory trayFactory;           // empty: the system's notification area
};

}  // namespace vk
