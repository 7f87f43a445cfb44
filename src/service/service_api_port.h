// What the API asks of the service beyond the proxy's, the gateway's and the Windows DNS's ports:
// the recovery check, the Windows DNS cache flush and a posted configuration's settings. The
// service implements it once over its root; tests hold a fake.
#pragma once

#include <nlohmann/json_fwd.hpp>
#include <string>

#include "base/result.h"
#include "core/config.h"

namespace vk {

class ServiceAPIPort {
 public:
  virtual ~ServiceAPIPort() = default;

  // Asks for a recovery check with the reason; it runs in the background.
  virtual void scheduleRecovery(const std::string& reason) = 0;
  // The last finished recovery check as its JSON record.
  virtual nlohmann::ordered_json lastRecoveryStatus() = 0;
  // Runs a recovery check with the reason on the caller's thread; its JSON record.
  virtual nlohmann::ordered_json recoveryCheck(const std::string& reason) = 0;
  // The Windows DNS cache flush.
  virtual Status flushWindowsDNSCache() = 0;
  // The re-check of the proxy's domain cache after a flush.
  virtual void recheckDNSCache() = 0;
  // The settings against the machine's own network: the refusal, in the words the start would use.
  virtual Status settingsRefusal(const VeskConfig& config) = 0;
};

}  // namespace vk
