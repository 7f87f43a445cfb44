// What the DNS proxy's start, stop and restore reach of the window: its configuration, its live
// log, the domain rules' resync after a start, the status panel and the gateway check. The
// window implements each once; the flows hold them by reference, so each is there.
#pragma once

#include <optional>
#include <string>

#include "base/result.h"
#include "core/config.h"
#include "domainrules/rules_client.h"
#include "guiviews/status/gateway_check_port.h"
#include "guiviews/status/service_status_port.h"

namespace vk {

// GUI thread only: the GUI's configuration and the settings forms.
class WindowConfigPort {
 public:
  virtual ~WindowConfigPort() = default;
  // The GUI's configuration, which these flows change only in its DNS-proxy switch.
  virtual VeskConfig& guiConfig() = 0;
  // Replaces it, the form following.
  virtual void applyConfigSnapshotToUI(const VeskConfig& config) = 0;
  // The configuration of the DNS settings form.
  virtual VeskConfig dnsConfigFromUI() = 0;
  // An error stops the start before anything is changed.
  virtual Status checkDNSForm() = 0;
  // Stores the configuration (the machine-wide file, else the per-user copy). Any thread.
  virtual Status saveConfig(const VeskConfig& config) = 0;
  // The options form's whole configuration (the GUI's one overlaid with the form, normalised).
  virtual VeskConfig configSnapshotFromUI() = 0;
  // Sends the configuration to the service and stores it; true only when the service confirmed
  // it. Any thread.
  virtual bool saveConfigSnapshot(const VeskConfig& config) = 0;
  // Asks for a program and adds it to the tracked ones; true when one was added.
  virtual bool appendTrackedExe() = 0;
  // The tracked list's selected entry; empty: none.
  virtual std::string selectedTrackedApp() = 0;
};

// The DNS live log of the window.
class DNSLiveLogPort {
 public:
  virtual ~DNSLiveLogPort() = default;
  virtual bool dnsLiveLogEnabled() = 0;
  // One fetch of every new event.
  virtual void refreshDNSLiveEvents() = 0;
};

// What the rules apply after a sync reports: whether the service applied the layered
// configuration, and the error of the local configuration write.
struct DomainRulesApplyOutcome {
  bool serviceApplied = false;
  std::optional<Error> localError;
};

// The domain rules after a start: the online refresh, the apply without cache flush, and the
// two GUI updates (each posts its own work). Background.
class DomainRulesResyncPort {
 public:
  virtual ~DomainRulesResyncPort() = default;
  virtual RulesOperationResult refreshDomainRulesOnline() = 0;
  virtual DomainRulesApplyOutcome applyCurrentDomainRulesState() = 0;
  virtual void refreshDomainRuleEditorsFromState() = 0;
  // Where the resync tells its outcome: not the DNS page's line, which keeps the start's.
  virtual void setDomainRulesResyncStatus(const std::string& text) = 0;
};

struct DNSProxyFlowPorts {
  WindowConfigPort& config;
  ServiceStatusPort& status;
  GatewayCheckPort& gateway;
  DNSLiveLogPort& liveLog;
  // Null where the process holds no rules state (a window whose rules live in memory only):
  // there is nothing to resync.
  DomainRulesResyncPort* rules = nullptr;
};

}  // namespace vk
