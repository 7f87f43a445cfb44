// A test's way into the proxy run state's record: a field set as a part of the proxy would set
// it, under the state's lock, without going through a transition.
#pragma once

#include "dnsproxy/proxy_state.h"

namespace vk::testing {

class DNSProxyStateTestPeer {
 public:
  explicit DNSProxyStateTestPeer(DNSProxyRunState& state) : state_(state) {}

  template <typename Change>
  void editRecord(Change&& change) {
    MutexLock lock(state_.dnsProxyStateMu);
    change(state_.dnsProxyRuntime);
  }

 private:
  DNSProxyRunState& state_;
};

}  // namespace vk::testing
