/*
 * Keeps one gateway string behind a shared mutex: the setter replaces it under the exclusive lock,
 * and readers copy it out under the shared one.
 */
#include "guiviews/status/status_gateway.h"

#include <mutex>

#include "base/text.h"
#include "core/config.h"

namespace vk {

void StatusGateway::setStatusGateway(std::string_view gateway) {
  std::unique_lock lock(statusGatewayMu_);
  statusGateway_ = std::string(gateway);
}

std::string StatusGateway::currentStatusGateway() const {
  std::shared_lock lock(statusGatewayMu_);
  if (trimSpace(statusGateway_).empty()) return kDefaultGateway;
  return statusGateway_;
}

}  // namespace vk
