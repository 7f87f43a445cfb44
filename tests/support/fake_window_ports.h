// The window's ports as the flows' tests hold them: each records what the flows asked of it and
// answers from fields the test sets.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "guiviews/dns/dns_proxy_ports.h"
#include "support/fake_status_ports.h"

namespace vk::testing {

// The GUI's configuration and a DNS settings form of three fields.
class FakeWindowConfig : public WindowConfigPort {
 public:
  VeskConfig& guiConfig() override { return gui; }
  void applyConfigSnapshotToUI(const VeskConfig& config) override {
    gui = normalizeConfigValues(config);
    applied.push_back(gui);
  }
  // As the settings form builds it: the GUI's configuration with the form's three fields.
  VeskConfig dnsConfigFromUI() override {
    VeskConfig c = gui;
    c.Gateway = form.Gateway;
    c.MatchDNS = form.MatchDNS;
    c.DNSProxyEnabled = form.DNSProxyEnabled;
    return normalizeConfigValues(c);
  }
  Status checkDNSForm() override { return formCheck; }
  Status saveConfig(const VeskConfig& config) override {
    saved.push_back(config);
    return saveResult;
  }
  VeskConfig configSnapshotFromUI() override { return optionsForm; }
  bool saveConfigSnapshot(const VeskConfig& config) override {
    snapshots.push_back(config);
    return snapshotConfirmed;
  }
  bool appendTrackedExe() override { return programAdded; }
  std::string selectedTrackedApp() override { return selectedApp; }

  VeskConfig gui;
  // What the DNS settings form holds.
  struct {
    std::string Gateway, MatchDNS;
    bool DNSProxyEnabled = false;
  } form;
  Status formCheck;
  std::vector<VeskConfig> applied;
  std::vector<VeskConfig> saved;
  // What each store answers.
  Status saveResult;
  // The options form's configuration, the snapshots sent from it and the service's word on them,
  // what the program dialog answers, and the tracked list's selection.
  VeskConfig optionsForm = defaultConfig();
  std::vector<VeskConfig> snapshots;
  bool snapshotConfirmed = true;
  bool programAdded = false;
  std::string selectedApp;
};

class FakeDNSLiveLog : public DNSLiveLogPort {
 public:
  bool dnsLiveLogEnabled() override { return liveLog; }
  void refreshDNSLiveEvents() override { ++liveRefreshes; }

  bool liveLog = false;
  int liveRefreshes = 0;
};

// Each step answers through the test's function; unset: a refresh that succeeds, an apply the
// service took, and nothing for the GUI updates.
class FakeDomainRulesResync : public DomainRulesResyncPort {
 public:
  RulesOperationResult refreshDomainRulesOnline() override {
    return onRefreshOnline ? onRefreshOnline() : RulesOperationResult{};
  }
  DomainRulesApplyOutcome applyCurrentDomainRulesState() override {
    return onApply ? onApply() : DomainRulesApplyOutcome{.serviceApplied = true, .localError = std::nullopt};
  }
  void refreshDomainRuleEditorsFromState() override {
    if (onRefreshEditors) onRefreshEditors();
  }
  void setDomainRulesResyncStatus(const std::string& text) override {
    if (onStatus) onStatus(text);
  }

  std::function<RulesOperationResult()> onRefreshOnline;
  std::function<DomainRulesApplyOutcome()> onApply;
  std::function<void()> onRefreshEditors;
  std::function<void(const std::string&)> onStatus;
};

// Every port the DNS proxy's flows reach; the rules' resync is left out until a test hands it
// over (`ports(&rules)`).
class FakeWindowPorts : public FakeServiceStatus,
                        public FakeGatewayCheck,
                        public FakeWindowConfig,
                        public FakeDNSLiveLog {
 public:
  DNSProxyFlowPorts ports(DomainRulesResyncPort* rules = nullptr) {
    return {.config = *this, .status = *this, .gateway = *this, .liveLog = *this, .rules = rules};
  }
};

}  // namespace vk::testing
