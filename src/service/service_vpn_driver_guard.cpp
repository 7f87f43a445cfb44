/*
 * Answers questions about the VPN driver's consent and asks for the VPN client's protection, using
 * the gate and the protection held by the proxy's control.
 */
#include "service/service_vpn_driver_guard.h"

#include "service/dns_proxy_service.h"
#include "service/service_root.h"

namespace vk {

std::string ServiceVPNDriverGuard::blockReason(const VeskConfig& config) {
  return root_.dnsProxyControl().vpnDriverGate.riskyVPNDriverBlockReason(config);
}

bool ServiceVPNDriverGuard::consentActive(const VeskConfig& config) {
  return root_.dnsProxyControl().vpnDriverGate.riskyVPNDriverConsentActive(config);
}

// Passes true where protect passes false, and hands the resulting message to the caller.
Result<std::string> ServiceVPNDriverGuard::protectAfresh(const VeskConfig& config) {
  return ensureSoftEtherProtectionMessage(root_.dnsProxyControl().softEtherProtection, true, config);
}

Status ServiceVPNDriverGuard::protect(const VeskConfig& config) {
  // The message of a success is dropped; only the error is carried on.
  auto message = ensureSoftEtherProtectionMessage(root_.dnsProxyControl().softEtherProtection, false, config);
  if (!message) return fail(message.error());
  return {};
}

}  // namespace vk
