// The GUI's passive status pass (the one the poller asks for every 8 s) against the real
// service of a fresh simulated machine: GET /status, then the recovery check, the Windows DNS,
// the DNS proxy and the tracked applications side by side, with the gateway, the Windows
// service and its file from what the first, probing pass found. Prints the pass's median,
// 90th and 99th percentile and worst time, beside GET /status alone, the floor of every pass.
//
//   VARDELKIN_WINSIM=<empty folder> gui_status_pass_bench [--passes N]
//
// The service takes the API's fixed port 18754 on 127.0.0.1: run it through
// bench/gui_status_pass.sh, which builds it and runs it in a private network namespace.
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "core/config_json.h"
#include "guiviews/status/gui_status_collect.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "routes/vpn_network.h"
#include "winsim/service_manager.h"
#include "winsim/state.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

constexpr const char* kService = "VardelkinService";
constexpr double kTargetMS = 20;

int number(std::string_view text, int fallback) {
  int value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  return ec == std::errc() && end == text.data() + text.size() && value > 0 ? value : fallback;
}

double percentile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[static_cast<std::size_t>(q * static_cast<double>(values.size() - 1))];
}

double millisecondsSince(Steady::time_point start) {
  return std::chrono::duration<double, std::milli>(Steady::now() - start).count();
}

std::string beside(const std::string& name) {
  auto self = vk::platform::executablePath();
  return vk::platform::fromFsPath(vk::platform::toFsPath(self ? *self : std::string()).parent_path() / name);
}

int failWith(const std::string& text) {
  std::fprintf(stderr, "gui_status_pass_bench: %s\n", text.c_str());
  return 1;
}

// A configuration that gives every query of the pass something to do: the gateway of the VPN
// adapter, a loopback match DNS server, rules and one tracked application.
std::string benchConfig() {
  vk::VeskConfig config = vk::defaultConfig();
  config.Gateway = vk::testing::kVPNGateway;
  config.MatchDNS = "127.0.0.53";
  config.DomainSuffixes = {"example.com", "example.org"};
  config.AppMonitorEnabled = true;
  config.TrackedApps = {"C:\\Program Files\\Bench\\bench.exe"};
  return vk::encodeConfigIndented(config);
}

void report(const char* name, const std::vector<double>& ms) {
  std::printf("%-34s median %7.2f ms   p90 %7.2f ms   p99 %7.2f ms   max %7.2f ms   (%zu runs)\n", name,
              percentile(ms, 0.5), percentile(ms, 0.9), percentile(ms, 0.99),
              ms.empty() ? 0 : *std::max_element(ms.begin(), ms.end()), ms.size());
}

}  // namespace

int main(int argc, char** argv) {
  int passes = 300;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string_view(argv[i]) == "--passes") {
      passes = number(argv[i + 1], passes);
    } else {
      return failWith(std::string("unknown flag ") + argv[i]);
    }
  }
  auto machine = vk::winsim::Machine::openFromEnv();
  if (!machine) return failWith(machine.error().message());
  if (auto st = vk::testing::writeVPNNetwork(*machine); !st) return failWith(st.error().message());
  const std::string folder = machine->dir() + "/C/ProgramData/Vardelkin";
  std::filesystem::create_directories(folder);
  if (auto st = vk::platform::writeFileInPlace(folder + "/config.json", benchConfig()); !st) {
    return failWith(st.error().message());
  }

  auto live = vk::makeLiveGUIStatusSources();
  live->memory->statusGateway.setStatusGateway(vk::testing::kVPNGateway);
  if (vk::queryServiceAPIStatus(*live->http).first) return failWith("another service answers on the API's port");

  auto created = live->runner->run({.program = beside("winsim"),
                                    .args = {"service", "create", kService, beside("Vardelkin.exe"), "--service"},
                                    .timeout = 60s});
  if (created.exitCode != 0) return failWith("service create: " + created.output);
  vk::winsim::ServiceManager manager(*machine);
  if (auto st = manager.start(kService); !st) return failWith(st.error().message());
  const auto answered = Steady::now() + 60s;
  while (!vk::queryServiceAPIStatus(*live->http).first) {
    if (Steady::now() > answered) return failWith("the service API did not answer within 60 s");
    std::this_thread::sleep_for(20ms);
  }

  std::printf("# GUI status pass against the real service (%u cores, simulated machine in %s)\n",
              std::thread::hardware_concurrency(), machine->dir().c_str());
  // The poller's first pass probes; it also lets the service read the Windows DNS once, which
  // the fast status then reuses for 120 s.
  auto start = Steady::now();
  vk::GUIStatusSnapshot first = vk::collectGUIStatus(live->sources, true);
  std::printf("%-34s %7.2f ms (API %s, gateway %s)\n", "first pass, probing", millisecondsSince(start),
              first.APIOK ? "answers" : "silent", first.GatewayOK ? "answers" : "silent");
  for (int i = 0; i < 10; ++i) (void)vk::collectGUIStatus(live->sources, false);

  std::vector<double> passMS, statusMS;
  int incomplete = 0;
  for (int i = 0; i < passes; ++i) {
    start = Steady::now();
    (void)vk::queryServiceAPIStatus(*live->http);
    statusMS.push_back(millisecondsSince(start));
    start = Steady::now();
    const vk::GUIStatusSnapshot s = vk::collectGUIStatus(live->sources, false);
    passMS.push_back(millisecondsSince(start));
    if (!(s.APIOK && s.RecoveryOK && s.DNSOK && s.ProxyOK && s.AppOK)) ++incomplete;
  }
  report("GET /status alone", statusMS);
  report("passive pass", passMS);
  const double median = percentile(passMS, 0.5);
  std::printf("target: a passive pass under %.0f ms: median %.2f ms, %s; passes with a query failed: %d\n", kTargetMS,
              median, median < kTargetMS ? "met" : "NOT met", incomplete);

  if (auto st = manager.stop(kService, 60s); !st) std::fprintf(stderr, "stop: %s\n", st.error().message().c_str());
  return median < kTargetMS && incomplete == 0 ? 0 : 1;
}
