// The reader over the platform's calls on the simulated machine: processes and TCP rows as a
// test sets them, served the way the Windows calls serve them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "approuting/tracked_app_reader.h"
#include "platform/processes.h"
#include "support/machine_fixture.h"
#include "winsim/process_table.h"

namespace vk {
namespace {

using winsim::SimTCPRow;

// Sets up a simulated machine with three processes and four TCP rows, then reads it through the
// platform's own functions. The bare entry app.exe tracks two of the processes, of which only 4100
// has a readable image path.
class TrackedAppWinsimTest : public winsim::MachineTest {
 protected:
  void SetUp() override {
    // The machine must be open before its processes and rows can be set.
    machine_ = openMachine();
    ASSERT_TRUE(winsim::setSimProcesses(
        machine_,
        {{4100, "app.exe", R"(C:\Apps\app.exe)"}, {4, "System", std::nullopt}, {4200, "app.exe", std::nullopt}}));
    // Two of the four rows reach the result: the listening row has no remote end, and process 4 is
    // not tracked.
    ASSERT_TRUE(winsim::setSimTCPRows(machine_, {
                                                    {5, "127.0.0.1", 50000, "203.0.113.10", 443, 4100},
                                                    {2, "0.0.0.0", 8080, "0.0.0.0", 0, 4100},
                                                    {5, "127.0.0.1", 50001, "192.168.1.10", 445, 4200},
                                                    {5, "127.0.0.1", 50002, "198.51.100.7", 443, 4},
                                                }));
    config_.TrackedApps = {"app.exe"};
    system_.log = [this](const std::string& l) { logs_.push_back(l); };
  }

  // Takes a fresh reading on each call. An absent list comes back as "<null>", so it cannot pass
  // for an empty one.
  std::vector<std::string> connections() {
    std::vector<std::string> out;
    const TrackedAppReading reading = readTrackedAppMonitor(config_, system_);
    if (!reading.connections) return {"<null>"};
    for (const AppConnection& c : *reading.connections) {
      out.push_back(std::to_string(c.ProcessID) + " " + c.ExePath + " " + c.LocalAddress + ":" +
                    std::to_string(c.LocalPort) + " " + c.RemoteAddress + ":" + std::to_string(c.RemotePort));
    }
    return out;
  }

  // Holds this value only until SetUp assigns the opened machine.
  winsim::Machine machine_ = winsim::Machine::at("");
  VeskConfig config_;
  TrackedAppSystem system_ = nativeTrackedAppSystem();
  std::vector<std::string> logs_;
};

// An empty path stands both for a process that cannot be opened and for an ID that does not exist,
// so a caller cannot tell the two apart.
TEST_F(TrackedAppWinsimTest, ProcessesAndImagePaths) {
  auto snapshot = platform::snapshotProcesses();
  ASSERT_TRUE(snapshot) << snapshot.error().message();
  ASSERT_EQ(snapshot->size(), 3u);
  EXPECT_EQ((*snapshot)[1].exeName, "System");
  EXPECT_EQ(platform::processImagePath(4100), R"(C:\Apps\app.exe)");
  EXPECT_EQ(platform::processImagePath(4), "") << "a process that cannot be opened";
  EXPECT_EQ(platform::processImagePath(9999), "");
  EXPECT_EQ(platform::currentDirectory(), R"(C:\Windows\system32)");
}

// Follows the size protocol step by step: no buffer yields the needed size, a buffer one byte
// short is refused with the same size, and a full one is filled. Four rows of 24 bytes after the
// 4-byte row count make 100 bytes.
TEST_F(TrackedAppWinsimTest, TableImageThroughSizeQueryAndFill) {
  std::uint32_t size = 0;
  EXPECT_EQ(platform::extendedTCPTableOwnerPID(nullptr, size), platform::kErrorInsufficientBuffer);
  EXPECT_EQ(size, 4u + 4 * kTCPRowOwnerPIDBytes);
  std::vector<std::uint8_t> buffer(size - 1);
  // The call overwrites the size it is given, so a second variable keeps the first answer for the
  // comparison.
  std::uint32_t small = size - 1;
  EXPECT_EQ(platform::extendedTCPTableOwnerPID(buffer.data(), small), platform::kErrorInsufficientBuffer);
  EXPECT_EQ(small, size);
  buffer.resize(size);
  ASSERT_EQ(platform::extendedTCPTableOwnerPID(buffer.data(), size), 0u);
  const auto rows = parseNativeTCPTable(buffer);
  ASSERT_EQ(rows.size(), 4u);
  // Raw rows hold addresses and ports in network byte order, so they are compared after
  // conversion.
  EXPECT_EQ(ipFromDWORD(rows[0].RemoteAddr), "203.0.113.10");
  EXPECT_EQ(portFromDWORD(rows[0].RemotePort), 443);
  EXPECT_EQ(portFromDWORD(rows[0].LocalPort), 50000);
  EXPECT_EQ(rows[0].OwningPID, 4100u);
  EXPECT_EQ(rows[1].State, 2u);

  EXPECT_EQ(connections(), (std::vector<std::string>{
                               R"(4200 app.exe 127.0.0.1:50001 192.168.1.10:445)",
                               R"(4100 C:\Apps\app.exe 127.0.0.1:50000 203.0.113.10:443)",
                           }));
  EXPECT_TRUE(logs_.empty());
}

TEST_F(TrackedAppWinsimTest, TableCallKnobs) {
  const std::vector<std::string> both = {
      R"(4200 app.exe 127.0.0.1:50001 192.168.1.10:445)",
      R"(4100 C:\Apps\app.exe 127.0.0.1:50000 203.0.113.10:443)",
  };
  struct Case {
    const char* title;
    winsim::SimTCPTableCalls calls;
    std::vector<std::string> want;
    std::vector<std::string> logs;
  };
  // Code 122 is the normal answer to the size query, so without a size it passes for an empty
  // table and nothing is logged. A fill answered with 122 is tried again, but not forever: two
  // growths are overcome, ten are not. The size logged then, 196, is 4 + 8 * 24, room for four
  // rows more than at the start.
  const Case cases[] = {
      {"size query refused", {.sizeQueryCode = 87}, {}, {"GetExtendedTcpTable size query failed: code=87 size=0"}},
      {"size query without a size", {.sizeQueryCode = 122}, {}, {}},
      {"fill refused", {.fillCode = 5}, {}, {"GetExtendedTcpTable failed: code=5 size=100"}},
      {"grew twice between the calls", {.growFills = 2}, both, {}},
      {"kept growing", {.growFills = 10}, {}, {"GetExtendedTcpTable failed: code=122 size=196"}},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(winsim::setSimTCPTableCalls(machine_, c.calls));
    // The log is shared by all the cases, so each must start with an empty one.
    logs_.clear();
    EXPECT_EQ(connections(), c.want) << c.title;
    EXPECT_EQ(logs_, c.logs) << c.title;
  }
}

}  // namespace
}  // namespace vk
