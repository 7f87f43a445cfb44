// Whether the Windows DNS still lists the proxy (127.0.0.1 or ::1), and on which adapters. One
// answer for every caller: a reading that fails cannot rule the proxy out, so it counts as one
// that may still list it (the proxy goes on answering, and a stop warns first).
#pragma once

#include <string>
#include <vector>

#include "base/result.h"
#include "systemdns/dns_backup_item.h"

namespace vk {

struct WindowsDNSOnProxy {
  bool unread = false;                // the reading failed
  std::vector<std::string> adapters;  // each once, in Windows's order
  bool mayList() const { return unread || !adapters.empty(); }
};

WindowsDNSOnProxy windowsDNSOnProxyOf(const Result<std::vector<DNSBackupItem>>& reading);
// Over the native reading of the Windows DNS.
WindowsDNSOnProxy windowsDNSOnProxy();

}  // namespace vk
