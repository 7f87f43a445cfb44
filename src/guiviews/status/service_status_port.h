// The window's status panel as the flows that act on the service reach it: a refresh once an
// action is done, and the action's own reply shown at once.
#pragma once

#include "dnsproxy/dns_proxy_status_record.h"

namespace vk {

class ServiceStatusPort {
 public:
  virtual ~ServiceStatusPort() = default;
  // A status refresh, probing or passive.
  virtual void requestStatusRefresh(bool probe) = 0;
  // The proxy's status from an action's reply on the lamps and buttons at once, not a poll that
  // may have read the proxy before the action.
  virtual void showActionProxyStatus(const ServiceDNSProxyStatus& status) = 0;
};

}  // namespace vk
