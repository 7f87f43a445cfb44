// The gateway the status passes look at: a copy of the GUI configuration's gateway that the
// status collector reads from its own thread.
#pragma once

#include <shared_mutex>
#include <string>
#include <string_view>

namespace vk {

class StatusGateway {
 public:
  // The gateway of the configuration just applied to the GUI, as it is.
  void setStatusGateway(std::string_view gateway);
  // The stored gateway, or the configuration's default when it is blank.
  std::string currentStatusGateway() const;

 private:
  mutable std::shared_mutex statusGatewayMu_;
  std::string statusGateway_;
};

}  // namespace vk
