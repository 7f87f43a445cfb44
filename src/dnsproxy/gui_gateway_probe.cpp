#include "dnsproxy/gui_gateway_probe.h"

#include <mutex>

#include "base/text.h"

namespace vk {

std::pair<bool, bool> gatewayStatusFromServiceAPI(bool answered, std::string_view gateway,
                                                  const ServiceAPIStatus& status) {
  if (answered && status.GatewayChecked && equalFold(trimSpace(status.Gateway), trimSpace(gateway))) {
    return {status.GatewayAvailable, true};
  }
  return {false, false};
}

bool GUIGatewayProbe::gatewayStatusForProbe(std::string_view gatewayText, bool probe) {
  const std::string gateway(trimSpace(gatewayText));
  if (probe) {
    // The ping runs outside the lock; readers never wait for it.
    const bool ok = probe_ && probe_(gateway);
    std::unique_lock lock(mu_);
    gateway_ = gateway;
    ok_ = ok;
    known_ = true;
    return ok;
  }
  std::shared_lock lock(mu_);
  return known_ && equalFold(gateway_, gateway) && ok_;
}

void GUIGatewayProbe::rememberGatewayStatusForProbe(std::string_view gatewayText, bool ok) {
  const std::string gateway(trimSpace(gatewayText));
  if (gateway.empty()) return;
  std::unique_lock lock(mu_);
  gateway_ = gateway;
  ok_ = ok;
  known_ = true;
}

}  // namespace vk
