// What the proxy's start, the recovery check and the app auto-route ask of the VPN driver behind
// the gateway: whether it blocks routing, whether the user's consent to it is in force, and the
// VPN client's protection that the consent asks for. The service implements it once; tests hold
// a fake.
#pragma once

#include <string>

#include "base/result.h"
#include "core/config.h"

namespace vk {

class VPNDriverGuard {
 public:
  virtual ~VPNDriverGuard() = default;

  // Empty when the driver does not block routing.
  virtual std::string blockReason(const VeskConfig& config) = 0;
  virtual bool consentActive(const VeskConfig& config) = 0;
  // Applied afresh (a result a few seconds old may predate a VPN client that has just restarted
  // unprotected): the protection status's message, or the failure.
  virtual Result<std::string> protectAfresh(const VeskConfig& config) = 0;
  // A recent result may do: the recovery check runs every few seconds.
  virtual Status protect(const VeskConfig& config) = 0;
};

}  // namespace vk
