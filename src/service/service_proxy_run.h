// The installed configuration, the domain cache's validator and the warm-up of the proxy's graph,
// as a run of the proxy sets them going.
#pragma once

#include "dnsproxy/proxy_run_port.h"

namespace vk {

class ServiceRoot;

class ServiceProxyRun final : public ProxyRunPort {
 public:
  explicit ServiceProxyRun(ServiceRoot& root) : root_(root) {}

  VeskConfig applyConfig(const VeskConfig& config) override;
  void startValidator() override;
  void stopValidator() override;
  void prewarm(const std::string& reason) override;

 private:
  ServiceRoot& root_;
};

}  // namespace vk
