// The VPN gateway as this computer reaches it, asked before anything is handed to the service.
#pragma once

#include <string>

namespace vk {

class GatewayCheckPort {
 public:
  virtual ~GatewayCheckPort() = default;
  // Two pings of the gateway from this computer; true when it answered. Background.
  virtual bool checkGatewayQuiet(const std::string& gateway) = 0;
};

}  // namespace vk
