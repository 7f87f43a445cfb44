// What the window tests' windows stand for: the real executable beside the test, which the
// service page installs, the bootstrap runs elevated and the service-file check compares with
// the service's copy, whatever process runs the window.
#pragma once

#include <functional>
#include <string>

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

}  // namespace vk::testing
