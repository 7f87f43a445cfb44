// What the proxy's start and the recovery check ask of the proxy's socket: the other programs on
// UDP port 53, the binding on every I/O context and the reader on the published socket. The
// service implements it once; tests hold a fake.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"
#include "dnsproxy/proxy_state.h"
#include "systemdns/dns_port_bindings.h"

namespace vk {

class ProxySocketPort {
 public:
  virtual ~ProxySocketPort() = default;

  // Other processes' UDP port-53 bindings colliding with the address.
  virtual std::vector<DNSPortBinding> portConflicts(const std::string& address) = 0;
  // A UDP socket bound on the address and the proxy's port.
  virtual Result<std::shared_ptr<DNSProxyListener>> bind(const std::string& address) = 0;
  // Starts the reader task on the published socket.
  virtual void startReader(const std::shared_ptr<DNSProxyListener>& listener) = 0;
};

}  // namespace vk
