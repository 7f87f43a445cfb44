// The API's own port over the service root (looked up per call: the recovery check and the
// proxy's graph are made after the ports).
#pragma once

#include "service/service_api_port.h"

namespace vk {

class ServiceRoot;

class ServiceAPIRootPort final : public ServiceAPIPort {
 public:
  explicit ServiceAPIRootPort(ServiceRoot& root) : root_(root) {}

  void scheduleRecovery(const std::string& reason) override;
  nlohmann::ordered_json lastRecoveryStatus() override;
  nlohmann::ordered_json recoveryCheck(const std::string& reason) override;
  Status flushWindowsDNSCache() override;
  void recheckDNSCache() override;
  Status settingsRefusal(const VeskConfig& config) override;

 private:
  ServiceRoot& root_;
};

}  // namespace vk
