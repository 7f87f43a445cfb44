// route.exe and ping.exe as the system meets them: Windows texts and exit codes, the routing
// table they edit or read, and fault rules.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "platform/routing.h"
#include "routes/vpn_network.h"
#include "support/machine_fixture.h"
#include "winsim/journal.h"

namespace vk {
namespace {

using json = nlohmann::ordered_json;
using Args = std::vector<std::string>;

class RoutePingStandInTest : public winsim::MachineTest {
 protected:
  void SetUp() override {
    machine_ = openMachine();
    ASSERT_TRUE(testing::writeVPNNetwork(machine_));
  }
  platform::ProcessOutcome run(const std::string& program, const Args& args) {
    platform::ProcessOutcome out = runner_->run({.program = program, .args = args});
    EXPECT_FALSE(out.startError);
    return out;
  }
  json routes() {
    auto doc = machine_.readState(winsim::Doc::network);
    return doc ? (*doc)["routes"] : json();
  }

  winsim::Machine machine_ = winsim::Machine::at("");
  std::unique_ptr<platform::ProcessRunner> runner_ = platform::makeProcessRunner();
};

TEST_F(RoutePingStandInTest, RouteCommandsInBothFormsAnswerAsWindowsDoes) {
  const std::string ok = " OK!\r\n";
  const std::string exists = "The route addition failed: The object already exists.\r\n\r\n";
  struct Case {
    Args args;
    int code;
    std::string output;
  } cases[] = {
      // The proxy's forms.
      {{"ADD", "203.0.113.10", "MASK", "255.255.255.255", "127.0.10.1", "METRIC", "1", "IF", "9"}, 0, ok},
      {{"ADD", "203.0.113.10", "MASK", "255.255.255.255", "127.0.10.1", "METRIC", "1", "IF", "9"}, 1, exists},
      {{"CHANGE", "203.0.113.10", "MASK", "255.255.255.255", "127.0.10.3", "METRIC", "1", "IF", "9"}, 0, ok},
      {{"DELETE", "203.0.113.10", "MASK", "255.255.255.255", "127.0.10.1"},
       1,
       "The route deletion failed: Element not found.\r\n\r\n"},
      {{"DELETE", "203.0.113.10", "MASK", "255.255.255.255", "127.0.10.3"}, 0, ok},
      // The applications' forms: no interface, no gateway on deletion.
      {{"add", "198.51.100.7", "mask", "255.255.255.255", "127.0.10.1", "metric", "1"}, 0, ok},
      {{"ADD", "198.51.100.7", "MASK", "255.255.255.255", "127.0.10.1", "METRIC", "1"}, 1, exists},
      {{"CHANGE", "198.51.100.7", "MASK", "255.255.255.255", "127.0.10.1", "METRIC", "1"}, 0, ok},
      {{"DELETE", "198.51.100.7", "MASK", "255.255.255.255"}, 0, ok},
      {{"CHANGE", "198.51.100.7", "MASK", "255.255.255.255", "127.0.10.1", "METRIC", "1"},
       1,
       "The route change failed: Element not found.\r\n\r\n"},
      // Refusals.
      {{"ADD", "203.0.113.11", "MASK", "255.255.255.255", "127.0.30.1", "METRIC", "1"},
       1,
       "The route addition failed: The parameter is incorrect.\r\n\r\n"},
      {{"ADD", "203.0.113.11", "MASK", "255.255.255.255", "127.0.10.1", "METRIC", "1", "IF", "6"},
       1,
       "The route addition failed: The parameter is incorrect.\r\n\r\n"},
      {{"ADD", "203.0.113.11", "MASK", "255.255.255.255", "127.0.10.1", "METRIC", "1", "IF", "42"},
       1,
       "The route addition failed: Element not found.\r\n\r\n"},
      {{"ADD", "203.0.113.11", "MASK", "255.255.255.0", "127.0.10.1"}, 1, "Route: bad gateway address netmask\r\n"},
      {{"ADD", "-t", "MASK", "255.255.255.255", "127.0.10.1"}, 1, ""},
      {{"ADD", "203.0.113.11", "MASK", "255.255.255.255", "vpn.example"},
       1,
       "Route: bad gateway address vpn.example\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    platform::ProcessOutcome out = run("route.exe", c.args);
    EXPECT_EQ(out.exitCode, c.code);
    if (!c.output.empty()) {
      EXPECT_EQ(out.output, c.output);
    }
  }
  EXPECT_EQ(routes().size(), 1u);  // only the default route is left
  auto journal = winsim::readJournal(machine_);
  ASSERT_TRUE(journal);
  EXPECT_EQ(journal->size(), std::size(cases));
}

TEST_F(RoutePingStandInTest, AddedRouteWinsTheRouteChoiceByItsPrefix) {
  ASSERT_EQ(
      run("route.exe", {"-p", "ADD", "203.0.113.0", "MASK", "255.255.255.0", "127.0.10.1", "METRIC", "5"}).exitCode, 0);
  ASSERT_EQ(routes().size(), 2u);
  EXPECT_EQ(routes()[1]["ifIndex"], 9);
  EXPECT_EQ(routes()[1]["persistent"], true);
  auto via = [](const char* ip) {
    auto r = platform::bestRouteTo(*parseIPv4(ip));
    return r ? formatIPv4(*r->nextHop) + "/" + std::to_string(r->interfaceIndex) + "/" + std::to_string(r->prefixLength)
             : r.error().message();
  };
  EXPECT_EQ(via("203.0.113.77"), "127.0.10.1/9/24");
  EXPECT_EQ(via("198.51.100.1"), "127.0.20.1/6/0");
  EXPECT_EQ(via("127.0.10.1"), "0.0.0.0/9/24");  // on the VPN link
}

TEST_F(RoutePingStandInTest, RouteExeUnderNoopFaultPrintsSuccessAndChangesNothing) {
  vk::testing::writeFile(machine_.faultsPath(), R"({"rules":[{"program":"route","action":"noop"}]})");
  platform::ProcessOutcome out = run("route.exe", {"ADD", "203.0.113.10", "MASK", "255.255.255.255", "127.0.10.1"});
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(out.output, " OK!\r\n");
  EXPECT_EQ(routes().size(), 1u);
}

TEST_F(RoutePingStandInTest, PingAnswersFromTheReachabilityMap) {
  ASSERT_TRUE(machine_.withState(winsim::Doc::network, [](json& doc) {
    doc["reachability"] = {{"127.0.10.1", true}, {"127.0.10.7", "unreachable"}};
    return Status{};
  }));
  struct Case {
    Args args;
    int code;
    std::string output;
  } cases[] = {
      {{"-n", "2", "-w", "1500", "127.0.10.1"},
       0,
       "\r\nPinging 127.0.10.1 with 32 bytes of data:\r\n"
       "Reply from 127.0.10.1: bytes=32 time<1ms TTL=128\r\n"
       "Reply from 127.0.10.1: bytes=32 time<1ms TTL=128\r\n"
       "\r\nPing statistics for 127.0.10.1:\r\n"
       "    Packets: Sent = 2, Received = 2, Lost = 0 (0% loss),\r\n"
       "Approximate round trip times in milli-seconds:\r\n"
       "    Minimum = 0ms, Maximum = 0ms, Average = 0ms\r\n"},
      {{"-n", "1", "127.0.10.7"},
       0,
       "\r\nPinging 127.0.10.7 with 32 bytes of data:\r\n"
       "Reply from 127.0.10.2: Destination host unreachable.\r\n"
       "\r\nPing statistics for 127.0.10.7:\r\n"
       "    Packets: Sent = 1, Received = 1, Lost = 0 (0% loss),\r\n"},
      {{"-n", "2", "-w", "1500", "127.0.10.9"},
       1,
       "\r\nPinging 127.0.10.9 with 32 bytes of data:\r\n"
       "Request timed out.\r\n"
       "Request timed out.\r\n"
       "\r\nPing statistics for 127.0.10.9:\r\n"
       "    Packets: Sent = 2, Received = 0, Lost = 2 (100% loss),\r\n"},
      {{"-n", "0", "127.0.10.1"}, 1, "Bad value for option -n, valid range is from 1 to 4294967295.\r\n"},
      {{"-n", "2", "vpn.example"},
       1,
       "Ping request could not find host vpn.example. Please check the name and try again.\r\n"},
      {{"-n", "2"}, 1, "IP address must be specified.\r\n"},
      {{"-t", "127.0.10.1"}, 1, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    platform::ProcessOutcome out = run("ping.exe", c.args);
    EXPECT_EQ(out.exitCode, c.code);
    if (!c.output.empty()) {
      EXPECT_EQ(out.output, c.output);
    }
  }
}

}  // namespace
}  // namespace vk
