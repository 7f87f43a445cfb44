// What the window tests' windows stand for: the real executable beside the test, which the
// service page installs, the bootstrap runs elevated and the service-file check compares with
// the service's copy, whatever process runs the window.
#pragma once

#include <functional>
#include <string>

#include "core/gui_settings.h"
#include "core/service_install.h"
#include "support/beside_test.h"

namespace vk::testing {

inline std::function<ServiceInstallEnv()> realExecutableInstallEnv() {
  return [] {
    ServiceInstallEnv env = liveServiceInstallEnv();
    env.executablePath = []() -> Result<std::string> { return besideTest("Vardelkin.exe"); };
    return env;
  };
}

// A window on a machine whose user already ran the control check with this build: the first
// start's validation prompt stays away, as it does for that user. Call it once the machine's
// environment is set and before the window is created.
inline void markStartupValidationDoneForWindowTests() { markStartupValidationComplete(); }

}  // namespace vk::testing
