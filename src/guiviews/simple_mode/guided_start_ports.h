// What the guided start's service bootstrap reaches of the machine: the service as sc.exe and
// the API show it, whether its file is this build, the hand-over file, this executable run
// elevated, and the stamp of a finished control setup.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "core/config.h"
#include "core/service_api_status.h"
#include "core/service_file_status.h"
#include "core/service_info.h"
#include "guiviews/diagnostics/control_setup_stamp_port.h"

namespace vk {

class ServiceBootstrapPort : public ControlSetupStampPort {
 public:
  virtual ~ServiceBootstrapPort() = default;
  // The service as the answer of GET /status shows it, else as sc.exe does.
  virtual WindowsServiceInfo queryServiceInfoWithAPI(bool apiOK, const ServiceAPIStatus& status) = 0;
  // Whether the installed service file is this build.
  virtual ServiceFileStatus currentServiceFileStatusWithAPI(bool apiOK, std::string_view apiBuild) = 0;
  // The bootstrap's hand-over file.
  virtual Status writeFirstStartRequest(const VeskConfig& config) = 0;
  // This executable run elevated with the arguments, waited for without a deadline; no error
  // for exit code 0.
  virtual Status runElevatedSelfAndWait(const std::vector<std::string>& args) = 0;
};

}  // namespace vk
