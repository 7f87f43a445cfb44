// One pass of the auto-route worker (route pass, then expiry clean-up) over 1,000 processes and
// 10,000 TCP rows: the service's own share, with route.exe answered at once and the journal
// written to a temporary folder. Target: under 50 ms per pass.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <random>
#include <string>

#include "approuting/app_route_table.h"
#include "base/format.h"
#include "support/fake_clock.h"
#include "support/fake_tracked_apps.h"
#include "support/temp_dir.h"

namespace {

using vk::testing::tcpAddr;

// Builds a synthetic machine of processes and TCP rows and times passes of vk::AppRouteTable over
// it. Machine fills the fake system and the configuration once, and its hooks hand both to the
// table while answering route.exe in memory. runPass is the unit both benchmarks time: one repeats
// it on a table that has already made a pass, the other runs it once on a new table with a new
// journal per iteration.
constexpr int kProcesses = 1000;
constexpr int kRows = 10000;
constexpr int kTrackedProcesses = 100;  // processes of the tracked applications
constexpr int kTrackedRows = 2000;      // their rows
constexpr int kPublicAddresses = 300;   // distinct public remote addresses among them

struct Machine {
  vk::testing::FakeTrackedSystem fake;
  vk::VeskConfig config;
  int routeRuns = 0;

  Machine() {
    std::mt19937 rng(20240601);
    std::vector<vk::testing::FakeTrackedSystem::Proc> processes;
    for (int i = 0; i < kProcesses; ++i) {
      const bool tracked = i < kTrackedProcesses;
      // The 100 tracked processes share ten names: 3, 13 and so on up to 93 are all app3.exe.
      const std::string name = tracked ? vk::sformat("app%d.exe", i % 10) : vk::sformat("other%d.exe", i);
      // Every seventh process has an empty path, leaving only its name to match. The folder
      // carries i, so the full path in TrackedApps is that of process 2 alone, not of 12, also
      // named app2.exe.
      const std::string path = (i % 7 == 0) ? std::string() : vk::sformat(R"(C:\Program Files\Vendor %d\%s)", i, name);
      processes.push_back({static_cast<std::uint32_t>(1000 + i * 4), name, path});
    }
    fake.setProcesses(processes);
    std::vector<vk::nativeTCPRow> rows;
    for (int i = 0; i < kRows; ++i) {
      const bool tracked = i < kTrackedRows;
      // Must follow the pid formula used for the processes above, or rows would belong to none.
      // Row 2000 goes to process 100 + 2000 % 900 = 300, pid 2200.
      const std::uint32_t pid =
          1000 + 4 * static_cast<std::uint32_t>(tracked ? i % kTrackedProcesses
                                                        : kTrackedProcesses + i % (kProcesses - kTrackedProcesses));
      const int a = tracked ? i % (kPublicAddresses + 50) : static_cast<int>(rng() % 5000);
      // Every seventh address private, the rest public and distinct.
      const std::uint32_t remote = a >= kPublicAddresses ? tcpAddr(192, 168, static_cast<std::uint8_t>(a % 250), 9)
                                                         : tcpAddr(203, static_cast<std::uint8_t>(a / 250),
                                                                   static_cast<std::uint8_t>(a % 250), 10);
      rows.push_back(vk::testing::tcpRow(i % 11 == 0 ? 2 : 5, i % 11 == 0 ? 0 : remote, 443, pid,
                                         static_cast<std::uint16_t>(40000 + i % 20000)));
    }
    fake.setRows(rows);
    config = vk::defaultConfig();
    config.Gateway = "127.0.10.1";
    config.TrackedApps = {"app0.exe", "app1",     R"(C:\Program Files\Vendor 2\app2.exe)",
                          "APP3.EXE", "app4.exe", "app5",
                          "app6.exe", "app7.exe", "app8",
                          "app9.exe"};
  }

  // The hooks capture this, so the Machine must outlive the table and stay where it is.
  vk::AppRoutingHooks hooks(const std::string& journal) {
    vk::AppRoutingHooks h;
    h.loadServiceConfig = [this] { return config; };
    h.routeExe = [this](const std::vector<std::string>&) {
      ++routeRuns;
      return vk::CommandRun{" OK!", {}};
    };
    h.journalPath = [journal] { return journal; };
    h.log = [](const std::string&) {};
    h.system = fake.system();
    h.processID = 1;
    return h;
  }
};

void runPass(vk::AppRouteTable& table) {
  bool journalDue = false;
  benchmark::DoNotOptimize(table.applyAppRoutesForTargets({}, &journalDue));
  benchmark::DoNotOptimize(table.cleanupExpiredAppRoutes(false));
}

// Every address already routed: the steady state of a running worker.
void BM_WorkerPassSteady(benchmark::State& state) {
  vk::testing::TempDir dir;
  Machine machine;
  vk::testing::FakeClock clock;
  vk::AppRoutingHooks hooks = machine.hooks(dir.file("app_routes.json"));
  vk::AppRouteTable table(clock, hooks);
  // Untimed, so the loop below meets routes already in place.
  runPass(table);
  state.counters["managed_routes"] = static_cast<double>(table.currentAppRoutesCount());
  for (auto _ : state) runPass(table);
}
BENCHMARK(BM_WorkerPassSteady)->Unit(benchmark::kMillisecond);

// The first pass: every address gets its route.
void BM_WorkerPassFirst(benchmark::State& state) {
  vk::testing::TempDir dir;
  Machine machine;
  vk::testing::FakeClock clock;
  int i = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // A new file name per iteration keeps a table from loading the journal of the one before.
    vk::AppRoutingHooks hooks = machine.hooks(dir.file(vk::sformat("app_routes_%d.json", i++)));
    auto table = std::make_unique<vk::AppRouteTable>(clock, hooks);
    table->ensureAppRoutesLoaded();
    state.ResumeTiming();
    runPass(*table);
    state.PauseTiming();
    // Destroyed while the timer is paused, so teardown stays out of the result.
    table.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_WorkerPassFirst)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
