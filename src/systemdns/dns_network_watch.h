// Watches Windows for IP interface changes and default-route changes. The callbacks run on
// Windows' notification threads and only put a value into the control loop's one-slot change
// signal, whose send never blocks and is dropped while the slot is full.
#pragma once

#include <functional>
#include <memory>

#include "base/result.h"
#include "platform/network_notify.h"

namespace vk {

// The registrations; the platform's by default, fakes in tests.
struct DNSNetworkNotifications {
  std::function<Result<std::unique_ptr<platform::NetworkChangeRegistration>>(platform::InterfaceChangeFn)> interfaces =
      platform::notifyIpInterfaceChange;
  std::function<Result<std::unique_ptr<platform::NetworkChangeRegistration>>(platform::RouteChangeFn)> routes =
      platform::notifyRouteChange2;
};

struct DNSNetworkWatch {
  bool watching = false;       // false: no registration succeeded, the signal never comes
  std::function<void()> stop;  // cancels every registration; does nothing without one
};

// notify: the send of the change signal.
DNSNetworkWatch watchDNSNetworkChanges(std::function<void()> notify, const DNSNetworkNotifications& notifications = {});

}  // namespace vk
