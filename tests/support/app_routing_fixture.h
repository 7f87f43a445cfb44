// Application routing for API tests that do not look at it: no processes, route.exe always
// succeeding, nothing logged.
#pragma once

#include "approuting/app_routing.h"

namespace vk::testing {

inline AppRoutingHooks quietAppRoutingHooks() {
  AppRoutingHooks hooks;
  hooks.routeExe = [](const std::vector<std::string>&) { return CommandRun{}; };
  hooks.system.snapshotProcesses = [] { return Result<std::vector<platform::ProcessSnapshotEntry>>{}; };
  hooks.log = [](const std::string&) {};
  return hooks;
}

}  // namespace vk::testing
