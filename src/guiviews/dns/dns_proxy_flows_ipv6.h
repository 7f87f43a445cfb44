// A start that fails only because Windows holds the local IPv4 DNS port and TCP/IPv6 is off on
// the interfaces the proxy needs: the pending DNS backup decision first, then the start; on
// such a failure the user is asked once, the service enables TCP/IPv6 under a consent it
// remembers for the machine, and the start runs once more. When the user refuses, the
// enabling fails or the second start fails, the proxy is stopped again and switched off in the
// GUI's and the stored configuration. Background only.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "dnsproxy/dns_proxy_status_record.h"
#include "guiviews/dns/dns_proxy_flows_deps.h"
#include "guiviews/dns/dns_proxy_flows_start.h"
#include "systemdns/dns_ipv6_status.h"

namespace vk {

inline constexpr std::chrono::seconds kDNSIPv6EnableTimeout{40};
// The window waits as long as the service's stop may take.
inline constexpr std::chrono::seconds kDNSProxyStopTimeout = kDNSProxyStopAnswersWithin;
inline constexpr std::chrono::milliseconds kDNSIPv6SecondStartPause{1200};
inline constexpr const char* kDNSIPv6ConsentTitle = "Требуется поддержка IPv6";
// The body of POST /dns/ipv6/enable.
inline constexpr const char* kDNSIPv6EnableRequest = R"({"remember_on_this_computer":true})";

DNSProxyStartOutcome startDNSProxyWithIPv6Consent(const DNSProxyFlowDeps& d);
// The same start run by a repair (the simple check's, the control check's): its outcome
// replaces the stages it showed, as the page's own start does.
Status startDNSProxyForRepair(const DNSProxyFlowDeps& d);

// The question's text: three paragraphs, lines ended by CR LF, one bullet per listed interface
// whose TCP/IPv6 is off.
std::string dnsIPv6ConsentText(const ServiceDNSProxyStatus& status);
// Asks on the GUI thread and waits; true only for Yes.
bool askToEnableDNSIPv6(const DNSProxyFlowDeps& d, const ServiceDNSProxyStatus& status);

struct DNSIPv6EnableOutcome {
  DNSIPv6SupportStatus status;
  std::optional<Error> error;
};
DNSIPv6EnableOutcome enableDNSIPv6ThroughService(const DNSProxyFlowDeps& d);

// The stop posted (its outcome ignored), then the GUI's switch off, its box unticked and the
// GUI's configuration stored with the switch off.
void rollbackDNSIPv6Consent(const DNSProxyFlowDeps& d);

}  // namespace vk
