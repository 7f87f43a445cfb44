#include "core/version_info.h"

#include "base/json.h"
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

std::string versionInfoJSON(const VersionInfo& info) {
  JSON json = JSON::object();
  json["ok"] = info.OK;
  json["app"] = info.App;
  json["build"] = info.Build;
  json["mode"] = info.Mode;
  json["exe_path"] = info.ExePath;
  json["pid"] = info.PID;
  json["message"] = info.Message;
  return dumpCompactHTMLSafe(json);
}

void writeVersionJSONAndExit(std::FILE* out, const std::vector<std::string>& args) {
  const std::string line = versionInfoJSON(currentVersionInfo(args)) + "\n";
  (void)std::fwrite(line.data(), 1, line.size(), out);
  (void)std::fflush(out);
}

}  // namespace vk
