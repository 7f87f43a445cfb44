// One status pass: the service API's status first, then up to seven workers side by side (the
// gateway, the Windows service, its file and, only when the API answered, the recovery check,
// the Windows DNS, the DNS proxy and the tracked applications), each writing only its own
// fields of the snapshot. A probing pass may ping the gateway and ask the service manager from
// the GUI; a passive one makes loopback API calls only and reuses what the last probe found.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "base/clock.h"
#include "core/service_api_client.h"
#include "core/service_file_status.h"
#include "core/service_info.h"
#include "dnsproxy/gui_gateway_probe.h"
#include "guiviews/status/gui_status_snapshot.h"
#include "guiviews/status/status_gateway.h"
#include "platform/http_client.h"
#include "platform/process.h"

namespace vk {

// Where a pass looks. Every member is required; makeGUIStatusSources fills them.
struct GUIStatusSources {
  platform::HTTPClient* http = nullptr;
  std::string baseURL;
  // The process runs with administrator rights.
  std::function<bool()> elevated;
  // The GUI's gateway memory, and its own ping for probing passes.
  GUIGatewayProbe* gatewayProbe = nullptr;
  // The GUI's last service information.
  GUIProbeCache* serviceInfoCache = nullptr;
  // sc.exe for probing passes the API did not answer.
  platform::ProcessRunner* runner = nullptr;
  std::function<std::string()> currentStatusGateway;
  // The service's copy of the executable against the running one.
  std::function<ServiceFileStatus(bool apiOK, std::string_view apiBuild)> serviceFileStatus;
  const Clock* clock = nullptr;
};

// What the passes remember from one to the next and read: the gateway result, the service
// information (both under one lock) and the status gateway.
class GUIStatusMemory {
 public:
  // `ping` is the GUI's own gateway check of probing passes.
  explicit GUIStatusMemory(GUIGatewayProbe::Probe ping);

  GUIProbeCache serviceInfo;
  GUIGatewayProbe gateway;
  StatusGateway statusGateway;
};

// The one wiring of a pass's sources: the memory, the given client, runner and address, and
// the process's own elevation test, service-file comparison and clock. The memory pings the
// gateway through the same runner.
GUIStatusSources makeGUIStatusSources(GUIStatusMemory& memory, platform::HTTPClient& http,
                                      platform::ProcessRunner& runner, std::string baseURL = serviceAPIBaseURL());

// The GUI's real sources, owned: the backend's HTTP client and process runner, the memory and
// the fixed service address.
struct LiveGUIStatusSources {
  std::unique_ptr<platform::HTTPClient> http;
  std::unique_ptr<platform::ProcessRunner> runner;
  std::unique_ptr<GUIStatusMemory> memory;
  GUIStatusSources sources;
};
std::unique_ptr<LiveGUIStatusSources> makeLiveGUIStatusSources();

// Blocks for up to the API query plus the slowest worker (about 1.2 s + 5 s with a silent
// service), longer while a probing ping or service-manager query runs. Never on the GUI
// thread. An exception of a worker reaches the caller once every worker has ended.
GUIStatusSnapshot collectGUIStatus(const GUIStatusSources& sources, bool probe);

}  // namespace vk
