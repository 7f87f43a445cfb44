// What the simple mode's check reaches of the window beyond its panels: the stored GUI
// settings, the DNS backup decision, the proxy's start and restore, and the guided start.
#pragma once

#include <string>

#include "base/result.h"
#include "core/gui_settings.h"

namespace vk {

class SimpleModeWindowPort {
 public:
  virtual ~SimpleModeWindowPort() = default;
  // The GUI settings as stored now.
  virtual GUISettings settings() = 0;
  // Settles a DNS backup that waits for the user's decision; runs in a task.
  virtual Status recoverDNSBackup() = 0;
  // Starts the proxy through the service, asking for the TCP/IPv6 consent where needed; runs in
  // a task.
  virtual Status startDNSProxyWithIPv6Consent() = 0;
  // Tries the exact restore of the Windows DNS through the service once more and answers the
  // outcome's line; runs in a task.
  virtual std::string restoreDNS() = 0;
  // The guided start's handler; GUI thread, it queues its own task.
  virtual void simpleStartFromGUI() = 0;
};

}  // namespace vk
