/*
 * Checks how tracked entries of the configuration become match targets, how a process is matched
 * against them, and how a monitor reading is put together from a process snapshot and the TCP
 * table. The first two tests work on plain values: targetsOf prepares the targets that
 * matchNativeProcess then compares with a name and a path. The monitor tests go through
 * readTrackedAppMonitor with the system calls replaced by FakeSystem, so the processes and rows
 * are those a test lists. A row shows up in the reading only when its owner is among the matched
 * processes.
 */
#include "approuting/tracked_app_reader.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "approuting/tcp_table.h"
#include "support/fake_tracked_apps.h"

namespace vk {
namespace {

// Relative entries are made absolute against this directory: the bare entry "app" gets the path
// c:\windows\system32\app.
constexpr const char* kServiceDir = R"(C:\Windows\system32)";

// Takes the list by value so that it can be moved into the configuration; the other settings keep
// their defaults.
std::vector<nativeTargetInfo> targetsOf(std::vector<std::string> apps) {
  VeskConfig config;
  config.TrackedApps = std::move(apps);
  return buildNativeTargets(config, kServiceDir);
}

// Seven entries go in and five targets come out: the blank entry and the pair of quotes with
// nothing between them are dropped. A target holds the entry's own text, the lowered absolute
// path, the file name and that name without ".exe". "app" and "App.EXE" share the last form but
// stay two targets.
TEST(TrackedAppTargetsTest, PreparedForms) {
  const auto targets =
      targetsOf({R"("C:\Apps\App.exe")", "  ", "app", "App.EXE", R"( "C:\Apps\x.exe" )", R"(C:\Apps\)", "\"\""});
  // The fourth target still begins with a quote, so it does not count as a drive path and is
  // joined to the service directory. Its file name ends in a quote too, which leaves ".exe" short
  // of the end and therefore in place.
  const std::vector<nativeTargetInfo> want = {
      {R"(C:\Apps\App.exe)", R"(c:\apps\app.exe)", "app.exe", "app"},
      {"app", R"(c:\windows\system32\app)", "app", "app"},
      {"App.EXE", R"(c:\windows\system32\app.exe)", "app.exe", "app"},
      // Blanks outside the quotes keep the quotes.
      {R"("C:\Apps\x.exe")", R"(c:\windows\system32\"c:\apps\x.exe")", "x.exe\"", "x.exe\""},
      {R"(C:\Apps\)", R"(c:\apps)", "apps", "apps"},
  };
  EXPECT_EQ(targets, want);
  // normalizeProcName trims, lowers the case and cuts a final ".exe", so ".exe" leaves an empty
  // name while "exe", having no dot, is kept.
  EXPECT_EQ(normalizeProcName(" APP.EXE "), "app");
  EXPECT_EQ(normalizeProcName(".exe"), "");
  EXPECT_EQ(normalizeProcName("exe"), "exe");
  // appProcessName keeps the case and cuts the suffix only in lower case, so "App.EXE" stays
  // whole.
  EXPECT_EQ(appProcessName("App.EXE"), "App.EXE");
  EXPECT_EQ(appProcessName("app.exe"), "app");
  EXPECT_EQ(appProcessName(".exe"), "");
}

// An entry is tried by full path, then by file name, then by the name without ".exe". The first
// entry that fits in one of these ways ends the search, even when a later one would fit by full
// path.
TEST(TrackedAppTargetsTest, MatchingRules) {
  struct Case {
    const char* title;
    std::vector<std::string> apps;
    std::string name;
    std::string path;
    std::string wantTarget;  // "" when not matched
    std::string wantKind;
  };
  // For the bare entry "app.exe" and the image D:\Other\app.exe the prepared path lies under the
  // service directory and differs, so the file name decides and the kind is "exe-name". An entry
  // with a full path falls back to the name as well, so it also matches the same file name in
  // another folder.
  const Case cases[] = {
      {"full path", {R"(C:\Apps\App.exe)"}, "App.exe", R"(C:\Apps\App.exe)", R"(C:\Apps\App.exe)", "full-path"},
      {"full path ignores case and dots",
       {R"(c:\APPS\sub\..\app.EXE)"},
       "app.exe",
       R"(C:\Apps\App.exe)",
       R"(c:\APPS\sub\..\app.EXE)",
       "full-path"},
      {"bare name anywhere", {"app.exe"}, "app.exe", R"(D:\Other\app.exe)", "app.exe", "exe-name"},
      {"bare name in other case", {"APP.exe"}, "app.exe", R"(D:\Other\App.Exe)", "APP.exe", "exe-name"},
      {"name without .exe", {"app"}, "App.exe", R"(D:\Other\App.exe)", "app", "process-name"},
      {"first entry wins over a better later one",
       {"app.exe", R"(C:\Apps\app.exe)"},
       "app.exe",
       R"(C:\Apps\app.exe)",
       "app.exe",
       "exe-name"},
      {"path of another folder",
       {R"(C:\Apps\app.exe)"},
       "app.exe",
       R"(C:\Other\app.exe)",
       R"(C:\Apps\app.exe)",
       "exe-name"},
      {"unreadable image path stands as its name",
       {R"(C:\Apps\app.exe)"},
       "app.exe",
       "app.exe",
       R"(C:\Apps\app.exe)",
       "exe-name"},
      {"snapshot name when the path differs",
       {"launcher.exe"},
       "launcher.exe",
       R"(C:\Apps\renamed.bin)",
       "launcher.exe",
       "exe-name"},
      {"no match", {"other.exe", "other"}, "app.exe", R"(C:\Apps\app.exe)", "", ""},
      {"bare .exe entry matches no name", {".exe"}, "x.exe", R"(C:\x.exe)", "", ""},
      {"process name of a name with blanks", {"my app"}, " My App.EXE", R"(C:\A\My App.exe)", "my app", "process-name"},
  };
  for (const Case& c : cases) {
    const auto targets = targetsOf(c.apps);
    const nativeProcessMatch m = matchNativeProcess(1, c.name, c.path, targets);
    // A process that fits no entry has no target, so the pointer is tested before it is read.
    EXPECT_EQ(m.target ? m.target->Original : "", c.wantTarget) << c.title;
    EXPECT_EQ(m.kind, c.wantKind) << c.title;
  }
}

using testing::tcpAddr;

// Calls with the same arguments give equal rows, which is how a test makes a duplicate; another
// local port makes a second connection to the same remote end.
nativeTCPRow row(std::uint32_t state, std::uint32_t remote, std::uint16_t remotePort, std::uint32_t pid,
                 std::uint16_t localPort = 50000) {
  return testing::tcpRow(state, remote, remotePort, pid, localPort);
}

// Processes and rows in memory, set per test.
struct FakeSystem {
  std::vector<testing::FakeTrackedSystem::Proc> processes;
  std::vector<nativeTCPRow> rows;
  testing::FakeTrackedSystem fake;
  // Hands the current lists to the fake on each call, so a test fills them first and calls this
  // again after changing them.
  TrackedAppSystem system() {
    fake.setProcesses(processes);
    fake.setRows(rows);
    return fake.system();
  }
  // The two counters show whether a reading touched the system at all, and how many table calls it
  // took.
  int snapshots() const { return fake.snapshots(); }
  int tableCalls() const { return fake.tableCalls(); }
};

// A list without a usable entry differs from one whose apps are not running: both results stay
// absent instead of empty, and neither the snapshot nor the table is asked for.
TEST(TrackedAppMonitorTest, EmptyTrackedListReadsNothing) {
  FakeSystem fake;
  fake.processes = {{10, "app.exe", R"(C:\Apps\app.exe)"}};
  VeskConfig config;
  config.TrackedApps = {" ", "\"\""};
  const TrackedAppReading reading = readTrackedAppMonitor(config, fake.system());
  EXPECT_FALSE(reading.processes.has_value());
  EXPECT_FALSE(reading.connections.has_value());
  EXPECT_EQ(fake.snapshots(), 0);
  EXPECT_EQ(fake.tableCalls(), 0);
}

TEST(TrackedAppMonitorTest, ProcessesAndConnections) {
  FakeSystem fake;
  // Process 20 is listed twice, first without a path; the reading has it once, with the path of
  // the later entry. Processes 50 and 60 fit no entry.
  fake.processes = {
      {30, "app.exe", R"(C:\Apps\app.exe)"},    {20, "app.exe", ""},  {40, "App.EXE", R"(C:\Other\App.EXE)"},
      {50, "other.exe", R"(C:\other.exe)"},     {60, "game.exe", ""}, {20, "app.exe", R"(C:\Apps\app.exe)"},
      {45, "Tool.exe", R"(C:\Other\Tool.exe)"},
  };
  // The two public addresses come out as route candidates, the two private ones do not.
  const std::uint32_t pub = tcpAddr(203, 0, 113, 10);
  const std::uint32_t pub2 = tcpAddr(9, 9, 9, 9);
  const std::uint32_t priv = tcpAddr(192, 168, 1, 10);
  const std::uint32_t low = tcpAddr(10, 0, 0, 9);
  // Eleven rows give seven connections: the listening row, the repeated one and the rows of
  // processes 50 and 99 fall out. Rows that differ in the local port or the state are kept apart.
  fake.rows = {
      row(5, pub, 443, 30),        row(2, 0, 0, 30, 8080),  // listening: no remote end
      row(5, pub, 443, 30),                                 // reported twice
      row(5, pub, 443, 30, 50001), row(8, pub2, 80, 20),   row(5, low, 80, 20),
      row(5, priv, 445, 40),       row(11, pub, 443, 30),  // another state is another connection
      row(5, pub, 443, 50),                                // not tracked
      row(5, pub, 443, 99),                                // no such process
      row(13, pub, 25, 30),
  };
  VeskConfig config;
  config.TrackedApps = {"app", R"(C:\Other\tool.EXE)"};
  const TrackedAppReading reading = readTrackedAppMonitor(config, fake.system());
  ASSERT_TRUE(reading.processes && reading.connections);

  std::vector<std::string> processes;
  for (const AppProcess& p : *reading.processes) {
    processes.push_back(std::to_string(p.ProcessID) + " " + p.ProcessName + " " + p.ExePath + " " + p.MatchKind + " " +
                        p.Target);
  }
  // Byte order: upper case first.
  EXPECT_EQ(processes, (std::vector<std::string>{
                           R"(40 App.EXE C:\Other\App.EXE process-name app)",
                           R"(45 Tool C:\Other\Tool.exe full-path C:\Other\tool.EXE)",
                           R"(20 app C:\Apps\app.exe process-name app)",
                           R"(30 app C:\Apps\app.exe process-name app)",
                       }));

  std::multiset<std::string> connections;
  std::vector<std::string> order;
  for (const AppConnection& c : *reading.connections) {
    connections.insert(std::to_string(c.ProcessID) + " " + c.LocalAddress + ":" + std::to_string(c.LocalPort) + " " +
                       c.RemoteAddress + ":" + std::to_string(c.RemotePort) + " " + c.State + " " +
                       (c.RouteCandidate ? "candidate" : "private") + " " + c.Protocol);
    order.push_back(c.ProcessName + " " + c.RemoteAddress + ":" + std::to_string(c.RemotePort));
  }
  // A state without a name, here 13, is shown by its number and does not cost the row its place.
  EXPECT_EQ(connections, (std::multiset<std::string>{
                             "40 10.0.0.5:50000 192.168.1.10:445 ESTABLISHED/iphlpapi private TCP",
                             "20 10.0.0.5:50000 10.0.0.9:80 ESTABLISHED/iphlpapi private TCP",
                             "30 10.0.0.5:50000 203.0.113.10:25 TCP_STATE_13/iphlpapi candidate TCP",
                             "30 10.0.0.5:50000 203.0.113.10:443 ESTABLISHED/iphlpapi candidate TCP",
                             "30 10.0.0.5:50001 203.0.113.10:443 ESTABLISHED/iphlpapi candidate TCP",
                             "30 10.0.0.5:50000 203.0.113.10:443 TIME_WAIT/iphlpapi candidate TCP",
                             "20 10.0.0.5:50000 9.9.9.9:80 CLOSE_WAIT/iphlpapi candidate TCP",
                         }));
  // Process name, then the remote address as text (10.0.0.9 before 9.9.9.9), then the port.
  EXPECT_EQ(order, (std::vector<std::string>{"App.EXE 192.168.1.10:445", "app 10.0.0.9:80", "app 203.0.113.10:25",
                                             "app 203.0.113.10:443", "app 203.0.113.10:443", "app 203.0.113.10:443",
                                             "app 9.9.9.9:80"}));
}

// A failed system call leaves lists that are empty but present, unlike a tracked list without
// usable entries, which leaves both absent.
TEST(TrackedAppMonitorTest, NoSnapshotNoTableNarrowTheAnswer) {
  FakeSystem fake;
  TrackedAppSystem system = fake.system();
  // Only this call is replaced; the table call still goes to the fake, so its counter works below.
  system.snapshotProcesses = []() -> Result<std::vector<platform::ProcessSnapshotEntry>> {
    return fail("snapshot refused");
  };
  VeskConfig config;
  config.TrackedApps = {"app"};
  TrackedAppReading reading = readTrackedAppMonitor(config, system);
  ASSERT_TRUE(reading.processes && reading.connections);
  EXPECT_TRUE(reading.processes->empty());
  EXPECT_TRUE(reading.connections->empty());
  // The two calls are the size query and the fill.
  EXPECT_EQ(fake.tableCalls(), 2) << "the table is read also when no process matched";

  // Building the system anew brings back the working snapshot that was overwritten above, so that
  // this time only the table fails.
  fake.processes = {{7, "app.exe", ""}};
  system = fake.system();
  std::vector<std::string> logs;
  system.log = [&](const std::string& l) { logs.push_back(l); };
  // Code 1 is neither success nor the short-buffer answer, so the reader stops at the size query,
  // logs it once and still returns the process.
  system.tcpTable = [](std::uint8_t*, std::uint32_t& size) -> std::uint32_t {
    size = 0;
    return 1;
  };
  reading = readTrackedAppMonitor(config, system);
  ASSERT_EQ(reading.processes->size(), 1u);
  EXPECT_TRUE(reading.connections->empty());
  EXPECT_EQ(logs, (std::vector<std::string>{"GetExtendedTcpTable size query failed: code=1 size=0"}));
}

}  // namespace
}  // namespace vk
