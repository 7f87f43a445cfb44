// The GUI process's memory of the last gateway result, for its status panel. The service's
// answer comes first; the GUI pings by itself only when that answer is not usable.
#pragma once

#include <functional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <utility>

#include "core/service_api_status.h"

namespace vk {

// (available, usable): usable only when the API answered with a probe of this very gateway.
std::pair<bool, bool> gatewayStatusFromServiceAPI(bool answered, std::string_view gateway,
                                                  const ServiceAPIStatus& status);

class GUIGatewayProbe {
 public:
  using Probe = std::function<bool(const std::string& gateway)>;
  // `guiProbeCacheMu` is the lock of the GUI's cached service information, shared with it.
  GUIGatewayProbe(std::shared_mutex& guiProbeCacheMu, Probe probe) : mu_(guiProbeCacheMu), probe_(std::move(probe)) {}

  // With probe: pings (no reuse) and remembers. Without: the remembered result for this
  // gateway, false for one never seen.
  bool gatewayStatusForProbe(std::string_view gateway, bool probe);
  // A blank gateway is ignored.
  void rememberGatewayStatusForProbe(std::string_view gateway, bool ok);

 private:
  std::shared_mutex& mu_;
  Probe probe_;
  std::string gateway_;
  bool ok_ = false;
  bool known_ = false;
};

}  // namespace vk
