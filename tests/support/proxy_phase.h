// Puts a proxy run state into a phase through its own transitions, for tests of the parts that
// read it.
#pragma once

#include <memory>

#include "dnsproxy/proxy_state.h"

namespace vk::testing {

struct IdleProxyListener final : DNSProxyListener {
  void stop() override {}
  void close() override {}
};

// Serving on 127.0.0.1 (switching when a start holds the slot).
inline void serveForTest(DNSProxyRunState& state) {
  state.publishDNSProxySocket(
      {.socket = std::make_shared<IdleProxyListener>(), .address = "127.0.0.1", .mode = DNSProxyListenMode::ipv4});
}

// No socket any more (a start that holds the slot keeps it).
inline void stopForTest(DNSProxyRunState& state) { (void)state.closeDNSProxySocket(); }

}  // namespace vk::testing
