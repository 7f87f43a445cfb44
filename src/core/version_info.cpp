#include "core/version_info.h"

#include <tuple>

#include "base/json_fields.h"
#include "base/text.h"
#include "core/build_info.h"
#include "platform/environment.h"
#include "platform/session.h"

namespace vk {

VersionInfo currentVersionInfo(const std::vector<std::string>& args) {
  VersionInfo info;
  info.Build = std::string(buildLabel);
  info.Mode = "gui";
  for (const std::string& arg : args) {
    if (equalFold(arg, "--service")) {
      info.Mode = "service";
      break;
    }
  }
  info.ExePath = platform::executablePath().value_or(std::string());
  info.PID = static_cast<std::int64_t>(platform::currentProcessId());
  return info;
}

template <>
struct JSONRecord<VersionInfo> {
  static constexpr std::string_view name = "VersionInfo";
  static constexpr auto fields = std::tuple{
      jsonField("ok", &VersionInfo::OK),
      jsonField("app", &VersionInfo::App),
      jsonField("build", &VersionInfo::Build),
      jsonField("mode", &VersionInfo::Mode),
      jsonField("exe_path", &VersionInfo::ExePath),
      jsonField("pid", &VersionInfo::PID),
      jsonField("message", &VersionInfo::Message),
  };
};

std::string versionInfoJSON(const VersionInfo& info) { return dumpCompactHTMLSafe(toJSON(info)); }

void writeVersionJSONAndExit(std::FILE* out, const std::vector<std::string>& args) {
  const std::string line = versionInfoJSON(currentVersionInfo(args)) + "\n";
  (void)std::fwrite(line.data(), 1, line.size(), out);
  (void)std::fflush(out);
}

}  // namespace vk
