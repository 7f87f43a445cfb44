// The proxy's lifecycle and run state in the service, as the recovery check and the API ask for them
// (looked up per call: the lifecycle is made after the ports).
#pragma once

#include "dnsproxy/proxy_control_port.h"

namespace vk {

class ServiceRoot;

class ServiceProxyControl final : public ProxyControlPort {
 public:
  explicit ServiceProxyControl(ServiceRoot& root) : root_(root) {}

  bool start(const VeskConfig& config) override;
  bool queueStart(const VeskConfig& config) override;
  DNSProxyStopResult stop() override;
  bool running() override;
  bool startClaimed() override;
  bool keptServing() override;
  bool keepAnsweringOn(const std::string& address) override;
  std::string localAddress() override;
  std::string lastError() override;

 private:
  ServiceRoot& root_;
};

}  // namespace vk
