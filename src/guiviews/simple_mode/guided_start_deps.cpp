#include "guiviews/simple_mode/guided_start_deps.h"

#include <chrono>
#include <utility>

#include "core/app_paths.h"
#include "core/build_info.h"
#include "core/elevated_self.h"
#include "core/first_start_request.h"
#include "core/gui_settings.h"
#include "guiviews/simple_mode/simple_mode_panel.h"
#include "platform/process.h"

namespace vk {

GuidedStartDeps liveGuidedStartDeps(const DNSProxyFlowDeps& proxy, std::shared_ptr<const SimpleModeDeps> simple,
                                    std::function<VeskConfig()> configSnapshotFromUI,
                                    std::function<void(const VeskConfig&)> saveConfigSnapshot,
                                    std::function<bool()> appendTrackedExe) {
  GuidedStartDeps d(proxy);
  d.simple = std::move(simple);
  d.configSnapshotFromUI = std::move(configSnapshotFromUI);
  d.saveConfigSnapshot = std::move(saveConfigSnapshot);
  d.appendTrackedExe = std::move(appendTrackedExe);
  // The elevation prompt and the bootstrap take as long as they take.
  d.runElevatedSelfAndWait = [](const std::vector<std::string>& args) {
    return runElevatedSelfAndWaitTimeout(std::chrono::milliseconds::zero(), args);
  };
  std::shared_ptr<platform::ProcessRunner> runner = platform::makeProcessRunner();
  d.queryServiceInfoWithAPI = [runner](bool apiOK, const ServiceAPIStatus& status) {
    return queryServiceInfoWithAPI(apiOK, status, *runner);
  };
  d.currentServiceFileStatusWithAPI = [](bool apiOK, std::string_view build) {
    return currentServiceFileStatusWithAPI(apiOK, build);
  };
  d.buildLabel = std::string(buildLabel);
  d.firstStartRequestPath = firstStartRequestPath();
  d.writeFirstStartRequest = [clock = proxy.clock](const VeskConfig& config) {
    return writeFirstStartRequest(config, clock != nullptr ? *clock : systemClock());
  };
  d.serviceLogPath = serviceLogPath();
  d.markStartupValidationComplete = [clock = proxy.clock] {
    markStartupValidationComplete(clock != nullptr ? *clock : systemClock());
  };
  return d;
}

void guidedStatus(const GuidedStartDeps& d, const std::string& text) {
  if (d.simple) {
    simpleStatus(*d.simple, text);
  } else {
    guidedLog(d, "Simple mode: " + text);
  }
}

void guidedLog(const GuidedStartDeps& d, const std::string& line) { sayDNSProxyFlow(d.proxy, line); }

}  // namespace vk
