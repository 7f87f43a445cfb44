// The VPN driver's gate and the VPN client's protection of the proxy's control, as the start, the
// recovery check and the app auto-route ask for them (looked up per call: the control is made
// after the routing that uses it).
#pragma once

#include "core/vpn_driver_guard.h"

namespace vk {

class ServiceRoot;

class ServiceVPNDriverGuard final : public VPNDriverGuard {
 public:
  explicit ServiceVPNDriverGuard(ServiceRoot& root) : root_(root) {}

  std::string blockReason(const VeskConfig& config) override;
  bool consentActive(const VeskConfig& config) override;
  Result<std::string> protectAfresh(const VeskConfig& config) override;
  Status protect(const VeskConfig& config) override;

 private:
  ServiceRoot& root_;
};

}  // namespace vk
