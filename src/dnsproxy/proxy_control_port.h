// What the recovery check and the API ask of the proxy's start and stop and of its run state. The
// service implements it once over the proxy's lifecycle; tests hold a fake.
#pragma once

#include <string>

#include "core/config.h"
#include "dnsproxy/proxy_state.h"

namespace vk {

class ProxyControlPort {
 public:
  virtual ~ProxyControlPort() = default;

  // The staged start in the caller's thread; its result.
  virtual bool start(const VeskConfig& config) = 0;
  // Answers at once whether the start was taken; a taken one runs in the background.
  virtual bool queueStart(const VeskConfig& config) = 0;
  // The one stop step with the exact restore.
  virtual DNSProxyStopResult stop() = 0;
  virtual bool running() = 0;
  virtual bool startClaimed() = 0;
  // Asked to stop, but answering on because the Windows DNS could not be given back.
  virtual bool keptServing() = 0;
  // A kept proxy for the Windows DNS left on the address; true when one answers there.
  virtual bool keepAnsweringOn(const std::string& address) = 0;
  virtual std::string localAddress() = 0;
  virtual std::string lastError() = 0;
};

}  // namespace vk
