// What the guided start, the guided stop and the service bootstrap reach outside themselves.
// They reuse the pieces of the DNS proxy's flows (tasks, dispatch, the service API, the three
// check boxes, the gateway ping, the driver inspection and consent, the GUI's configuration,
// its form and its store, the domain-rules retry) and of the simple mode (both panels' status
// lines, start buttons and report boxes, the diagnostics report and the refresh after a task);
// the rest is theirs alone: the elevated run of this executable, the service's state and file,
// the request file and the service log.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "guiviews/dns/dns_proxy_flows_deps.h"
#include "guiviews/simple_mode/guided_start_ports.h"
#include "guiviews/simple_mode/simple_mode_deps.h"

namespace vk {

struct GuidedStartDeps {
  GuidedStartDeps(DNSProxyFlowDeps proxyDeps, ServiceBootstrapPort& bootstrapPort)
      : proxy(std::move(proxyDeps)), bootstrap(bootstrapPort) {}

  // The proxy flows' pieces, by value: the tasks hold them as long as they run. The form's
  // configuration, its saving and the tracked programs are their window's.
  DNSProxyFlowDeps proxy;
  // The simple panels' writers; the window's simple mode owns them.
  std::shared_ptr<const SimpleModeDeps> simple;
  ServiceBootstrapPort& bootstrap;

  // The build the service must report after a bootstrap.
  std::string buildLabel;
  // The hand-over file of the bootstrap; empty: the core's per-user file.
  std::string firstStartRequestPath;
  // Where the service writes its log; empty: the machine-wide service.log.
  std::string serviceLogPath;
};

// The window's pieces: the proxy flows' and the simple mode's deps, the bootstrap's port, and
// this build's label, request file and service log.
GuidedStartDeps liveGuidedStartDeps(const DNSProxyFlowDeps& proxy, std::shared_ptr<const SimpleModeDeps> simple,
                                    ServiceBootstrapPort& bootstrap);

// A status text in both simple status lines and the GUI log ("Simple mode: ..."); any thread.
void guidedStatus(const GuidedStartDeps& d, const std::string& text);
// One GUI log line; any thread.
void guidedLog(const GuidedStartDeps& d, const std::string& line);

}  // namespace vk
