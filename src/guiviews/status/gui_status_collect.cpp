/*
 * Builds the GUI's status snapshot by asking several sources at once, and wires up those sources.
 * The service API is asked first and alone, because its answer decides which workers start and is
 * read by the gateway, service and file workers. From then on the API's fields and the gateway
 * address are only read, so the workers share the snapshot without a lock. What outlives a pass
 * sits in GUIStatusMemory, which the sources merely point to.
 */
#include "guiviews/status/gui_status_collect.h"

#include <future>
#include <tuple>
#include <utility>
#include <vector>

#include "dnsproxy/gateway_safety.h"
#include "guiviews/status/gui_status_clients.h"
#include "platform/session.h"

namespace vk {
namespace {

// Every worker is awaited before the first exception is passed on: they write into the
// snapshot.
void awaitAll(std::vector<std::future<void>>& workers) {
  // Waiting does not rethrow a worker's exception, get does. If several workers fail, the caller
  // sees the one started first.
  for (std::future<void>& w : workers) w.wait();
  for (std::future<void>& w : workers) w.get();
}

}  // namespace

// The probe shares the mutex inside serviceInfo, so serviceInfo must stay declared before gateway.
GUIStatusMemory::GUIStatusMemory(GUIGatewayProbe::Probe ping) : gateway(serviceInfo.guiProbeCacheMu, std::move(ping)) {}

// Stores pointers to its arguments, and a lambda that refers to the memory, so all three must
// outlive the sources.
GUIStatusSources makeGUIStatusSources(GUIStatusMemory& memory, platform::HTTPClient& http,
                                      platform::ProcessRunner& runner, std::string baseURL) {
  GUIStatusSources s;
  s.http = &http;
  s.baseURL = std::move(baseURL);
  s.elevated = [] { return platform::isUserAnAdmin(); };
  s.gatewayProbe = &memory.gateway;
  s.serviceInfoCache = &memory.serviceInfo;
  s.runner = &runner;
  s.currentStatusGateway = [&memory] { return memory.statusGateway.currentStatusGateway(); };
  s.serviceFileStatus = [](bool apiOK, std::string_view apiBuild) {
    return currentServiceFileStatusWithAPI(apiOK, apiBuild);
  };
  s.clock = &systemClock();
  return s;
}

std::unique_ptr<LiveGUIStatusSources> makeLiveGUIStatusSources() {
  auto live = std::make_unique<LiveGUIStatusSources>();
  live->http = platform::makeHTTPClient();
  live->runner = platform::makeProcessRunner();
  // Refers to the runner on the heap, not to the owning pointer, so the ping lambda stays valid
  // when live is handed to the caller.
  platform::ProcessRunner& runner = *live->runner;
  live->memory = std::make_unique<GUIStatusMemory>(
      [&runner](const std::string& gateway) { return checkGatewayQuiet(runner, gateway); });
  live->sources = makeGUIStatusSources(*live->memory, *live->http, runner);
  return live;
}

GUIStatusSnapshot collectGUIStatus(const GUIStatusSources& src, bool probe) {
  GUIStatusSnapshot s;
  s.PassBegan = src.clock->steadyNow();
  s.Gateway = src.currentStatusGateway();
  auto [apiOK, api] = queryServiceAPIStatus(*src.http, src.baseURL);
  s.Elevated = src.elevated();
  s.APIStatus = std::move(api);
  s.APIOK = apiOK;
  // Asked only of a service that answers.
  s.RecoveryStatus = failedServiceRecoveryStatus("");
  s.DNSStatus = failedServiceDNSResponse("");
  s.ProxyStatus = failedServiceDNSProxyStatus("");
  s.AppStatus = failedServiceAppConnectionsResponse("");

  std::vector<std::future<void>> workers;
  // The explicit async policy gives each worker its own thread. The default policy may defer a
  // worker until it is awaited, and the queries would then run one after another.
  auto start = [&workers](auto fn) { workers.push_back(std::async(std::launch::async, std::move(fn))); };
  start([&] {
    const auto [available, known] = gatewayStatusFromServiceAPI(s.APIOK, s.Gateway, s.APIStatus);
    if (known) {
      s.GatewayOK = available;
      // Remembered so that a later passive pass can report it without the API.
      src.gatewayProbe->rememberGatewayStatusForProbe(s.Gateway, available);
    } else {
      s.GatewayOK = src.gatewayProbe->gatewayStatusForProbe(s.Gateway, probe);
    }
  });
  start([&] { s.ServiceInfo = serviceInfoForProbe(*src.serviceInfoCache, s.APIOK, probe, s.APIStatus, *src.runner); });
  start([&] { s.ServiceFile = src.serviceFileStatus(s.APIOK, s.APIStatus.Build); });
  if (s.APIOK) {
    start([&] { std::tie(s.RecoveryOK, s.RecoveryStatus) = queryServiceRecoveryStatus(*src.http, src.baseURL); });
    start([&] { std::tie(s.DNSOK, s.DNSStatus) = queryServiceDNSStatus(*src.http, src.baseURL); });
    start([&] { std::tie(s.ProxyOK, s.ProxyStatus) = queryDNSProxyStatus(*src.http, src.baseURL); });
    start([&] { std::tie(s.AppOK, s.AppStatus) = queryAppConnectionsStatusFor(*src.http, "", src.baseURL); });
  }
  awaitAll(workers);
  s.CollectedAt = src.clock->now();
  return s;
}

}  // namespace vk
