/*
 * Fills the guided start's dependencies with this build's label and the real request and log
 * paths, and routes its texts: a status goes through the simple mode when there is one, otherwise
 * it becomes a log line with a "Simple mode: " prefix.
 */
#include "guiviews/simple_mode/guided_start_deps.h"

#include <utility>

#include "core/app_paths.h"
#include "core/build_info.h"
#include "core/first_start_request.h"
#include "guiviews/simple_mode/simple_mode_panel.h"

namespace vk {

GuidedStartDeps liveGuidedStartDeps(const DNSProxyFlowDeps& proxy, std::shared_ptr<const SimpleModeDeps> simple,
                                    ServiceBootstrapPort& bootstrap) {
  GuidedStartDeps d(proxy, bootstrap);
  d.simple = std::move(simple);
  d.buildLabel = std::string(buildLabel);
  d.firstStartRequestPath = firstStartRequestPath();
  d.serviceLogPath = serviceLogPath();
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
