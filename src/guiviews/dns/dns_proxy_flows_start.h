// The proxy's start as a conversation with the service: POST /dns-proxy/start, then the
// service's staged start followed through the fast status every 750 ms until the proxy runs,
// the start ends without one, or 180 s have passed. Each new stage is shown once in the
// DNS-proxy page's status line and in both simple-mode status lines. Background only.
#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "base/result.h"
#include "dnsproxy/dns_proxy_status_record.h"
#include "guiviews/dns/dns_proxy_flows_deps.h"

namespace vk {

inline constexpr std::chrono::seconds kDNSProxyStartRequestTimeout{8};
inline constexpr std::chrono::milliseconds kDNSProxyStartPollInterval{750};
inline constexpr std::chrono::seconds kDNSProxyStartDeadline{180};

// The last status seen, and the error; none when the proxy runs. stagesShown: a stage reached
// the status lines, so the outcome must be written there too or the stage would stay as if the
// start still ran.
struct DNSProxyStartOutcome {
  ServiceDNSProxyStatus status;
  std::optional<Error> error;
  bool stagesShown = false;
};

DNSProxyStartOutcome requestDNSProxyStart(const DNSProxyFlowDeps& d);

// The page's line for a start that ended: "DNS-Прокси запущен · …" or "Ошибка запуска
// DNS-Прокси: " and the error.
std::string dnsProxyStartOutcomeText(const DNSProxyStartOutcome& outcome);

// Writes the outcome wherever the start's stages went: the DNS-proxy page's line always unless
// the guided start, which writes its own numbered outcome to the simple lines, ran it; the
// simple lines only when a stage was shown there and the guided start did not run it.
void showDNSProxyStartOutcome(const DNSProxyFlowDeps& d, const DNSProxyStartOutcome& outcome, bool guided);

// Why a start ended with the proxy neither running nor starting: the status's last error,
// else its message unless that is the status reply's own, else a fixed text.
std::string dnsProxyStartEndedText(const ServiceDNSProxyStatus& status);

}  // namespace vk
