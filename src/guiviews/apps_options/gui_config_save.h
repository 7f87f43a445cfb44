// The GUI's two ways of storing a configuration, both in the running service and in the
// configuration file: the options form's save, which only logs where the settings went, and
// the DNS settings form's apply, which shows its outcome in the form's status line. Either
// runs on any thread and blocks on the network.
#pragma once

#include <string>

#include "base/result.h"
#include "core/config.h"
#include "core/config_sync.h"
#include "guiviews/apps_options/gui_config_form_deps.h"

namespace vk {

// Hands the configuration to the service, writes the file unless the service refused the
// values, and logs which copy holds the settings. True only when the service confirmed it.
bool saveConfigSnapshot(const GUIConfigFormDeps& d, const VeskConfig& config);

// What the DNS settings form's status line and the GUI log say about one apply.
struct DNSConfigApplyOutcome {
  std::string status;
  std::string logLine;
};
DNSConfigApplyOutcome dnsConfigApplyOutcome(bool applied, const ServiceConfigSyncResponse& reply,
                                            const Status& fileWrite);

// The DNS settings form's apply: the service, the file, the outcome in the status line and the
// log, then a probing status refresh. Refused: the service read the values and took none of
// them, and nothing was stored.
enum class DNSConfigApplied { applied, notConfirmed, refused };
DNSConfigApplied applyDNSConfigSnapshot(const GUIConfigFormDeps& d, const VeskConfig& config);

}  // namespace vk
