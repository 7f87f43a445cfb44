// Whether the service is installed and in which state, as the GUI and the installation see
// it: from the service API when it answers, else from sc.exe's text output.
#pragma once

#include <cstdint>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "core/service_api_status.h"
#include "core/service_name.h"
#include "platform/http_client.h"
#include "platform/process.h"

namespace vk {

struct WindowsServiceInfo {
  bool Installed = false;
  std::string Name = kServiceName;
  // "Running", "Stopped", "StartPending", "StopPending", "Paused", "Installed", "NotInstalled",
  // "SCQueryError" or "Unknown".
  std::string State = "NotInstalled";
  std::string StartMode;  // "Auto", "Manual", "Disabled" or empty
  std::int64_t ProcessId = 0;
  std::string PathName;
  bool operator==(const WindowsServiceInfo&) const = default;
};

// The parsers of sc.exe's output; each returns the first rule that matches. The Russian
// layout keeps the state and start-type words in English; its process-id and binary-path
// keys are recognised too.
std::string parseSCServiceState(std::string_view output);
std::string parseSCStartMode(std::string_view output);
std::int64_t parseSCPID(std::string_view output);
std::string parseSCBinaryPath(std::string_view output);

// The API's answer when it answered (no outside program runs), else sc.exe "queryex" and "qc".
WindowsServiceInfo queryServiceInfoWithAPI(bool apiAnswered, const ServiceAPIStatus& status,
                                           platform::ProcessRunner& runner);
// With the answer of GET /status.
WindowsServiceInfo queryServiceInfo(platform::HTTPClient& http, platform::ProcessRunner& runner);
// Over the backend's HTTP client and process runner.
WindowsServiceInfo queryServiceInfo();

// The GUI's last service information. guiProbeCacheMu also guards the GUI's gateway memory.
struct GUIProbeCache {
  std::shared_mutex guiProbeCacheMu;
  WindowsServiceInfo cachedServiceInfo;
  bool cachedServiceInfoValid = false;
};

// For the GUI's status refreshes: a refresh that may not probe and got no API answer reads
// the cache (or "Unknown", not cached) and runs nothing; every other result is cached.
WindowsServiceInfo serviceInfoForProbe(GUIProbeCache& cache, bool apiAnswered, bool mayProbe,
                                       const ServiceAPIStatus& status, platform::ProcessRunner& runner);

}  // namespace vk
