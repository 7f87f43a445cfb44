// The system-status page for a user who is not an engineer: a headline coloured by how much needs
// attention, the time of the snapshot, seven fact lines and the list of issues, decided from one
// status snapshot, the domain-rules state and the GUI's configuration without touching a widget.
// Pure: the same inputs give the same view on any thread (local times follow the process's
// zone); system_status_apply.h writes it into the window.
#pragma once

#include <string>
#include <vector>

#include "core/config.h"
#include "dnsproxy/dns_proxy_status_record.h"
#include "domainrules/rules_state.h"
#include "guiviews/framework/status_lamp.h"
#include "guiviews/status/gui_status_snapshot.h"

namespace vk {

// Lines inside a fact are separated by CR LF.
struct systemStatusView {
  // 0 all normal, 1 warnings, 2 attention required.
  int level = 0;
  std::string headline;
  std::string updated;
  std::string service;
  std::string versions;
  std::string applied;
  std::string dns;
  std::string rules;
  std::string sync;
  std::string routing;
  std::vector<std::string> issues;
};

// The configuration is normalised first.
systemStatusView buildSystemStatusView(const GUIStatusSnapshot& s, const DomainRulesState& rules,
                                       const VeskConfig& configuration);

// Whether the running proxy works with the saved settings: the switch, the gateway and the match
// DNS server (trimmed, case ignored) and the number of effective rules.
bool dnsProxyRuntimeMatchesConfig(const VeskConfig& configuration, const ServiceDNSProxyStatus& proxy);

// One "• " line per issue, joined by CR LF; a fixed sentence when there is none.
std::string formatSystemIssues(const std::vector<std::string>& issues);

// The headline's text colour for a level.
RGB systemStatusLevelColor(int level);

}  // namespace vk
