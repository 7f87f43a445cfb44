// Whether the installed service's copy of the executable is the running build. Built in the
// GUI process from its last answer of GET /status; never fails.
#pragma once

#include <functional>
#include <nlohmann/json_fwd.hpp>
#include <string>
#include <string_view>

#include "core/binary_fingerprint.h"

namespace vk {

struct ServiceFileStatus {
  std::string CurrentBuild;
  std::string CurrentExe;  // empty when unknown
  std::string ServiceExe;
  bool ServiceFileExists = false;
  std::string ServiceFileBuild;  // a build, or "missing", "different", "unknown"
  std::string ServiceAPIBuild;   // the API's build as it stands, or "offline"
  bool UpdateNeeded = false;
  std::string Message;
};

// What the status query of the service API gave: good means HTTP 200, a decodable body and
// "ok" true; build is the reply's "build".
struct ServiceAPIBuildAnswer {
  bool good = false;
  std::string build;
};

// The seam to the service API client: the GUI root passes a call of queryServiceAPIStatus
// reduced to its outcome and build, so this file does not depend on the HTTP client.
using ServiceAPIBuildQuery = std::function<ServiceAPIBuildAnswer()>;

// The status for explicit paths and a cache; the two functions below fill in the running
// executable, serviceBinaryPath() and the process-wide cache.
ServiceFileStatus serviceFileStatusFor(const std::string& currentExe, const std::string& serviceExe, bool apiGood,
                                       std::string_view apiBuild, BinaryFingerprintCache& cache);

ServiceFileStatus currentServiceFileStatusWithAPI(bool apiGood, std::string_view apiBuild);
ServiceFileStatus currentServiceFileStatus(const ServiceAPIBuildQuery& queryStatus);

// The record under its JSON keys, in table order.
nlohmann::ordered_json serviceFileStatusJSON(const ServiceFileStatus& status);

}  // namespace vk
