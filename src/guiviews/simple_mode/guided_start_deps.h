// What the guided start, the guided stop and the service bootstrap reach outside themselves.
// They reuse the pieces of the DNS proxy's flows (tasks, dispatch, the service API, the three
// check boxes, the gateway ping, the driver inspection and consent, the GUI's configuration
// and its store, the domain-rules retry) and of the simple mode (both panels' status lines,
// start buttons and report boxes, the diagnostics report and the refresh after a task); the
// rest is theirs alone: the form's configuration, its saving and the tracked programs, the
// elevated run of this executable, the service's state and file, the request file and the
// service log.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/result.h"
#include "core/config.h"
#include "core/service_api_status.h"
#include "core/service_file_status.h"
#include "core/service_info.h"
#include "guiviews/dns/dns_proxy_flows_deps.h"
#include "guiviews/simple_mode/simple_mode_deps.h"

namespace vk {

struct GuidedStartDeps {
  explicit GuidedStartDeps(DNSProxyFlowDeps proxyDeps) : proxy(std::move(proxyDeps)) {}

  // The proxy flows' pieces, by value: the tasks hold them as long as they run.
  DNSProxyFlowDeps proxy;
  // The simple panels' writers; the window's simple mode owns them.
  std::shared_ptr<const SimpleModeDeps> simple;

  // GUI thread: the form's configuration (the GUI's one overlaid with the form, normalised).
  std::function<VeskConfig()> configSnapshotFromUI;
  // Sends the configuration to the service and stores it; its outcome is only logged there.
  std::function<void(const VeskConfig&)> saveConfigSnapshot;
  // GUI thread: asks for a program and adds it to the tracked ones; true when one was added.
  std::function<bool()> appendTrackedExe;

  // This executable run elevated with the arguments, waited for without a deadline; no error
  // for exit code 0.
  std::function<Status(const std::vector<std::string>& args)> runElevatedSelfAndWait;
  // The service as the answer of GET /status shows it, else as sc.exe does.
  std::function<WindowsServiceInfo(bool apiOK, const ServiceAPIStatus& status)> queryServiceInfoWithAPI;
  // Whether the installed service file is this build.
  std::function<ServiceFileStatus(bool apiOK, std::string_view apiBuild)> currentServiceFileStatusWithAPI;
  // The build the service must report after a bootstrap.
  std::string buildLabel;
  // The hand-over file of the bootstrap, and its writer; empty: the core's per-user file.
  std::string firstStartRequestPath;
  std::function<Status(const VeskConfig&)> writeFirstStartRequest;
  // Where the service writes its log; empty: the machine-wide service.log.
  std::string serviceLogPath;
  // Stamps this computer's control setup as done; empty: the GUI settings file.
  std::function<void()> markStartupValidationComplete;
};

// The window's pieces: the proxy flows' and the simple mode's deps, the form's configuration
// functions, and the backend's elevation, sc.exe, the service-file check, the request file
// and the service log. Everything else keeps the defaults of the two deps.
GuidedStartDeps liveGuidedStartDeps(const DNSProxyFlowDeps& proxy, std::shared_ptr<const SimpleModeDeps> simple,
                                    std::function<VeskConfig()> configSnapshotFromUI,
                                    std::function<void(const VeskConfig&)> saveConfigSnapshot,
                                    std::function<bool()> appendTrackedExe);

// A status text in both simple status lines and the GUI log ("Simple mode: ..."); any thread.
void guidedStatus(const GuidedStartDeps& d, const std::string& text);
// One GUI log line; any thread.
void guidedLog(const GuidedStartDeps& d, const std::string& line);

}  // namespace vk
