/*
 * Registers for interface and route changes and passes both on to one callback. Either
 * registration may fail and is then only logged; watching is off when both do.
 */
#include "systemdns/dns_network_watch.h"

#include <vector>

#include "core/service_log.h"

namespace vk {

DNSNetworkWatch watchDNSNetworkChanges(std::function<void()> notify, const DNSNetworkNotifications& notifications) {
  // Shared because the stop function must be copyable, which a vector of unique pointers is not;
  // it also keeps the registrations alive after return.
  auto registrations = std::make_shared<std::vector<std::unique_ptr<platform::NetworkChangeRegistration>>>();
  auto interfaces = notifications.interfaces([notify] { notify(); });
  if (interfaces) {
    registrations->push_back(std::move(*interfaces));
  } else {
    serviceLogf("IP interface notifications unavailable: %v", interfaces.error());
  }
  // Only a default route (of either family) added, changed or deleted matters.
  auto routes = notifications.routes([notify](const platform::IPForwardRow* row) {
    if (row != nullptr && row->prefixLength == 0) notify();
  });
  if (routes) {
    registrations->push_back(std::move(*routes));
  } else {
    serviceLogf("Default route notifications unavailable: %v", routes.error());
  }
  if (registrations->empty()) return {false, [] {}};
  return {true, [registrations] {
            for (auto& r : *registrations) r->cancel();
          }};
}

}  // namespace vk
