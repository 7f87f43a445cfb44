/*
 * Passes the API's requests on to the recovery check, the proxy's graph and the DNS cache flush of
 * the service root. Each call fetches its target from the root anew, so this port may be made
 * before those parts, but they must exist once a request arrives. Recovery records are turned into
 * JSON here, so the API needs none of the recovery's own types.
 */
#include "service/service_api_root_port.h"

#include <nlohmann/json.hpp>

#include "dnsproxy/dns_cache_validator.h"
#include "dnsproxy/dns_proxy_graph.h"
#include "service/service_recovery.h"
#include "service/service_root.h"
#include "systemdns/dns_cache_control.h"

namespace vk {

void ServiceAPIRootPort::scheduleRecovery(const std::string& reason) {
  root_.serviceRecovery().scheduleServiceRecovery(reason);
}

nlohmann::ordered_json ServiceAPIRootPort::lastRecoveryStatus() {
  return serviceRecoveryStatusToJSON(root_.serviceRecovery().lastServiceRecoveryStatus());
}

nlohmann::ordered_json ServiceAPIRootPort::recoveryCheck(const std::string& reason) {
  return serviceRecoveryStatusToJSON(root_.serviceRecovery().serviceRecoveryCheck(reason));
}

Status ServiceAPIRootPort::flushWindowsDNSCache() {
  // The vk:: is needed: inside the class the plain name finds this method, which hides the free
  // function.
  return vk::flushWindowsDNSCache(*root_.processRunner, root_.clock());
}

void ServiceAPIRootPort::recheckDNSCache() {
  root_.dnsProxy().dnsDomainIPCache.recheckAll();
  // Nothing while the proxy does not run; the entries are checked once it does.
  root_.dnsProxy().dnsCacheValidator.prewarmDNSDomainRules("explicit_cache_flush");
}

Status ServiceAPIRootPort::settingsRefusal(const VeskConfig& config) {
  return root_.dnsProxy().dnsProxyRoutes.settingsRefusal(config);
}

}  // namespace vk
