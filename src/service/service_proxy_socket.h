// The proxy's socket in the service: the other programs on UDP port 53, the binding on every I/O
// context of the root and the reader on the published socket.
#pragma once

#include <cstdint>

#include "dnsproxy/proxy_socket_port.h"

namespace vk {

class ServiceRoot;

class ServiceProxySocket final : public ProxySocketPort {
 public:
  ServiceProxySocket(ServiceRoot& root, std::uint16_t port) : root_(root), port_(port) {}

  std::vector<DNSPortBinding> portConflicts(const std::string& address) override;
  Result<std::shared_ptr<DNSProxyListener>> bind(const std::string& address) override;
  void startReader(const std::shared_ptr<DNSProxyListener>& listener) override;

 private:
  ServiceRoot& root_;
  std::uint16_t port_;
};

}  // namespace vk
