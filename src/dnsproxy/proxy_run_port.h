// What a run of the proxy sets going beside its socket: the configuration it installs, the
// domain cache's validator and the warm-up of the rules' names. The service implements it once
// over the proxy's graph; tests hold a fake.
#pragma once

#include <string>

#include "core/config.h"

namespace vk {

class ProxyRunPort {
 public:
  virtual ~ProxyRunPort() = default;

  // Installs the configuration with the reason "dns_proxy_start"; gives the effective one.
  virtual VeskConfig applyConfig(const VeskConfig& config) = 0;
  virtual void startValidator() = 0;
  virtual void stopValidator() = 0;
  virtual void prewarm(const std::string& reason) = 0;
};

}  // namespace vk
