// Entry points of roles and commands whose work is not in this build yet. Each says so on
// standard error and fails with exit code 1, so a caller never mistakes it for success.
#pragma once

#include <string_view>

namespace vk {

int reportNotBuilt(std::string_view what);

// Whether the service is known to the machine (its API answers or the service manager lists it).
bool serviceInstalledForTray();
// The GUI role: the Qt window where the build has it (it never returns), else a refusal.
int runGUI();

}  // namespace vk
