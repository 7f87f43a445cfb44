/*
 * Passes the steps of a proxy run on to the graph's live configuration and its cache validator.
 */
#include "service/service_proxy_run.h"

#include "core/live_config.h"
#include "dnsproxy/dns_cache_validator.h"
#include "dnsproxy/dns_proxy_graph.h"
#include "service/service_root.h"

namespace vk {

VeskConfig ServiceProxyRun::applyConfig(const VeskConfig& config) {
  // Returns the configuration from the result of the apply, not the argument, so the caller should
  // go on with the returned one.
  return root_.dnsProxy().activeDNSProxyConfig.applyServiceDNSProxyConfig("dns_proxy_start", config).config;
}

void ServiceProxyRun::startValidator() { root_.dnsProxy().dnsCacheValidator.startDNSDomainCacheValidator(); }

void ServiceProxyRun::stopValidator() { root_.dnsProxy().dnsCacheValidator.stopDNSDomainCacheValidator(); }

void ServiceProxyRun::prewarm(const std::string& reason) {
  root_.dnsProxy().dnsCacheValidator.prewarmDNSDomainRules(reason);
}

}  // namespace vk
