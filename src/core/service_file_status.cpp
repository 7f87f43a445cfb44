/*
 * Decides whether the service's executable on disk and the service now running both match this
 * build. serviceFileStatusFor compares the two files through the cache, labels the service file as
 * well as the evidence allows, and derives the update flag and then the message from that. The
 * functions after it supply the real paths, the process-wide cache and the API's answer.
 */
#include "core/service_file_status.h"

#include <filesystem>
#include <system_error>
#include <tuple>

#include "base/json_fields.h"
#include "base/text.h"
#include "core/app_paths.h"
#include "core/build_info.h"
#include "platform/environment.h"
#include "platform/files.h"

namespace vk {
namespace {

// The error_code overload keeps a failing query from throwing; such a file counts as missing. A
// folder passes here and is left to the comparison.
bool attributesReadable(const std::string& path) {
  std::error_code ec;
  const auto st = std::filesystem::status(platform::toFsPath(path), ec);
  return !ec && std::filesystem::exists(st);
}

}  // namespace

ServiceFileStatus serviceFileStatusFor(const std::string& currentExe, const std::string& serviceExe, bool apiGood,
                                       std::string_view apiBuild, BinaryFingerprintCache& cache) {
  ServiceFileStatus s;
  s.CurrentBuild = std::string(buildLabel);
  s.CurrentExe = currentExe;
  s.ServiceExe = serviceExe;

  bool sameFile = false;
  if (!attributesReadable(serviceExe)) {
    s.ServiceFileExists = false;
    s.ServiceFileBuild = "missing";
  } else {
    s.ServiceFileExists = true;
    const BinaryFilesEqualResult cmp = cache.binaryFilesEqual(currentExe, serviceExe);
    const std::string_view trimmedAPIBuild = trimSpace(apiBuild);
    // An inconclusive comparison must not pass for equality, or a file that could not be compared
    // might be reported as current.
    sameFile = cmp.equal && cmp.conclusive;
    if (sameFile) {
      s.ServiceFileBuild = std::string(buildLabel);
    } else if (apiGood && !trimmedAPIBuild.empty()) {
      // The files differ or could not be compared, so the build the service reports is the label.
      // A blank one falls through to the comparison's own result.
      s.ServiceFileBuild = std::string(trimmedAPIBuild);
    } else if (cmp.conclusive) {
      s.ServiceFileBuild = "different";
    } else {
      s.ServiceFileBuild = "unknown";
    }
  }

  // Kept untrimmed, so a build with a leading blank is unequal to buildLabel in the test below.
  s.ServiceAPIBuild = apiGood ? std::string(apiBuild) : std::string("offline");
  // An equal file still needs the update when the running service reports another build: the
  // copy on disk was replaced but the service not restarted.
  s.UpdateNeeded = !(sameFile && (!apiGood || s.ServiceAPIBuild == buildLabel));

  // A missing file also has UpdateNeeded set, so this case must come first to get its own message.
  if (!s.ServiceFileExists) {
    s.Message = "service binary missing";
  } else if (s.UpdateNeeded) {
    s.Message = "service update required";
  } else {
    s.Message = "service file is current";
  }
  return s;
}

ServiceFileStatus currentServiceFileStatusWithAPI(bool apiGood, std::string_view apiBuild) {
  return serviceFileStatusFor(platform::executablePath().value_or(std::string()), serviceBinaryPath(), apiGood,
                              apiBuild, processBinaryFingerprintCache());
}

ServiceFileStatus currentServiceFileStatus(const ServiceAPIBuildQuery& queryStatus) {
  // Calling an empty std::function throws; without a query the default answer is used, which reads
  // as offline.
  const ServiceAPIBuildAnswer answer = queryStatus ? queryStatus() : ServiceAPIBuildAnswer{};
  return currentServiceFileStatusWithAPI(answer.good, answer.build);
}

// Has to stand before the toJSON call below, which needs this specialization.
template <>
struct JSONRecord<ServiceFileStatus> {
  using S = ServiceFileStatus;
  static constexpr std::string_view name = "ServiceFileStatus";
  static constexpr auto fields = std::tuple{
      jsonField("current_build", &S::CurrentBuild),
      jsonField("current_exe", &S::CurrentExe),
      jsonField("service_exe", &S::ServiceExe),
      jsonField("service_file_exists", &S::ServiceFileExists),
      jsonField("service_file_build", &S::ServiceFileBuild),
      jsonField("service_api_build", &S::ServiceAPIBuild),
      jsonField("update_needed", &S::UpdateNeeded),
      jsonField("message", &S::Message),
  };
};

nlohmann::ordered_json serviceFileStatusJSON(const ServiceFileStatus& status) { return toJSON(status); }

}  // namespace vk
