// Windows' change notifications of the IP Helper API: NotifyIpInterfaceChange and
// NotifyRouteChange2 for both address families, without an initial notification. Callbacks run
// on a thread of the platform's own and must return quickly; cancelling waits for a callback
// that is running.
#pragma once

#include <functional>
#include <memory>

#include "base/result.h"
#include "platform/network.h"

namespace vk::platform {

class NetworkChangeRegistration {
 public:
  virtual ~NetworkChangeRegistration() = default;
  // CancelMibChangeNotify2; no callback runs once it returns. Idempotent.
  virtual void cancel() = 0;
};

using InterfaceChangeFn = std::function<void()>;
// The row is null when Windows gives none.
using RouteChangeFn = std::function<void(const IPForwardRow* row)>;

// Errors carry Windows' text.
Result<std::unique_ptr<NetworkChangeRegistration>> notifyIpInterfaceChange(InterfaceChangeFn callback);
Result<std::unique_ptr<NetworkChangeRegistration>> notifyRouteChange2(RouteChangeFn callback);

}  // namespace vk::platform
