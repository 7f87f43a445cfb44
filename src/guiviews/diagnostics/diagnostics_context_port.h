// What the GUI adds of its own to the service's diagnostics report when it formats one: the
// Windows service and its file as this computer sees them, and the domain rules it holds.
#pragma once

#include "core/service_file_status.h"
#include "core/service_info.h"
#include "domainrules/rules_state.h"

namespace vk {

// What the GUI knows itself about the service when it formats a report.
struct DiagnosticsCompanions {
  WindowsServiceInfo info;
  ServiceFileStatus file;
};

// Asked at the moment of formatting; any thread.
class DiagnosticsContextPort {
 public:
  virtual ~DiagnosticsContextPort() = default;
  virtual DiagnosticsCompanions companions() = 0;
  // A copy of the rules state.
  virtual DomainRulesState domainRulesState() = 0;
};

}  // namespace vk
