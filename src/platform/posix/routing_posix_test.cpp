// The best-route lookup over the simulated machine keeps the parsed table in memory: changes
// made by a route.exe run in another process, or by a writer racing the lookups, are seen by
// the next lookup.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <nlohmann/json.hpp>
#include <thread>
#include <vector>

#include "base/ip_address.h"
#include "platform/process.h"
#include "platform/routing.h"
#include "support/machine_fixture.h"
#include "support/temp_dir.h"

namespace vk::platform {
namespace {

using namespace std::chrono_literals;
using json = nlohmann::ordered_json;

class RoutingPosixTest : public winsim::MachineTest {
 protected:
  void SetUp() override { machine_ = openMachine(); }

  // "nextHop/prefix" of the route the machine picks now, or the lookup's error.
  static std::string chosen(const char* address) {
    auto route = bestRouteTo(*parseIPv4(address));
    if (!route) return route.error().message();
    return formatIPv4(route->nextHop.value_or(IPv4Bytes{})) + "/" + std::to_string(route->prefixLength);
  }
  void routeExe(const std::vector<std::string>& args) {
    const ProcessOutcome out = runner_->run({.program = "route.exe", .args = args});
    ASSERT_FALSE(out.startError) << out.startError->message();
    ASSERT_EQ(out.exitCode, 0) << out.output;
  }
  // Long enough for the document's time stamps to be trusted, so the next lookup is served
  // from memory unless the file changed.
  static void letSettle() { std::this_thread::sleep_for(300ms); }

  winsim::Machine machine_ = winsim::Machine::at("");
  std::unique_ptr<ProcessRunner> runner_ = makeProcessRunner();
};

TEST_F(RoutingPosixTest, SeesEveryChangeOfAStandInRunInAnotherProcess) {
  const std::vector<std::string> host = {"10.9.8.7", "MASK", "255.255.255.255"};
  letSettle();
  EXPECT_EQ(chosen("10.9.8.7"), "127.0.10.1/0");
  EXPECT_EQ(chosen("10.9.8.7"), "127.0.10.1/0");

  struct Step {
    const char* verb;
    const char* gateway;
    const char* expected;
  };
  // CHANGE keeps the document's size: only its identity tells the lookup it changed.
  for (const Step& step : {Step{"ADD", "127.0.10.5", "127.0.10.5/32"}, Step{"CHANGE", "127.0.10.6", "127.0.10.6/32"},
                           Step{"DELETE", nullptr, "127.0.10.1/0"}}) {
    SCOPED_TRACE(step.verb);
    std::vector<std::string> args = {step.verb};
    args.insert(args.end(), host.begin(), host.end());
    if (step.gateway) args.emplace_back(step.gateway);
    routeExe(args);
    EXPECT_EQ(chosen("10.9.8.7"), step.expected) << "right after the change";
    letSettle();
    EXPECT_EQ(chosen("10.9.8.7"), step.expected) << "once settled";
    EXPECT_EQ(chosen("10.9.8.7"), step.expected) << "from memory";
  }
}

TEST_F(RoutingPosixTest, ABrokenDocumentIsAnErrorNotTheRememberedTable) {
  letSettle();
  ASSERT_EQ(chosen("10.9.8.7"), "127.0.10.1/0");
  vk::testing::writeFile(machine_.docPath(winsim::Doc::network), "{not json");
  EXPECT_NE(chosen("10.9.8.7"), "127.0.10.1/0");
  EXPECT_FALSE(bestRouteTo(*parseIPv4("10.9.8.7")));
}

TEST_F(RoutingPosixTest, AnotherMachineFolderIsLookedUpOnItsOwn) {
  letSettle();
  ASSERT_EQ(chosen("10.9.8.7"), "127.0.10.1/0");
  const std::string other = temp_.file("other");
  vk::testing::ScopedEnv env(winsim::stateDirEnv, other);
  auto m = winsim::Machine::open(other);
  ASSERT_TRUE(m) << m.error().message();
  ASSERT_TRUE(m->withState(winsim::Doc::network, [](json& doc) {
    doc["routes"] = json::array();
    return Status{};
  }));
  EXPECT_NE(chosen("10.9.8.7"), "127.0.10.1/0");
}

TEST_F(RoutingPosixTest, ConcurrentLookupsSeeOneOfTheTablesAWriterLeaves) {
  letSettle();
  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < 4; ++t) {
    readers.emplace_back([&] {
      while (!stop.load()) {
        const std::string got = chosen("10.9.8.7");
        if (got != "127.0.10.1/0" && got != "127.0.10.5/32") ++wrong;
      }
    });
  }
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(machine_.withState(winsim::Doc::network, [&](json& doc) {
      json& routes = doc["routes"];
      if (i % 2 == 0) {
        routes.push_back({{"family", "ipv4"},
                          {"destination", "10.9.8.7"},
                          {"prefixLength", 32},
                          {"nextHop", "127.0.10.5"},
                          {"ifIndex", 6},
                          {"metric", 1}});
      } else {
        routes.erase(routes.size() - 1);
      }
      return Status{};
    }));
    if (i % 10 == 9) letSettle();
  }
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong.load(), 0);
  EXPECT_EQ(chosen("10.9.8.7"), "127.0.10.1/0");
}

// The look-ups of one decision answer from the table as their first one read it, on their own
// thread only; once the outermost scope ends the next look-up reads the table again, and a
// failed reading is not kept.
TEST_F(RoutingPosixTest, LookUpsTogetherAnswerFromTheirFirstReading) {
  letSettle();
  ASSERT_EQ(chosen("10.9.8.7"), "127.0.10.1/0");
  {
    const RouteLookupsTogether together;
    EXPECT_EQ(chosen("10.9.8.7"), "127.0.10.1/0");
    routeExe({"ADD", "10.9.8.7", "MASK", "255.255.255.255", "127.0.10.5"});
    {
      const RouteLookupsTogether inner;
      EXPECT_EQ(chosen("10.9.8.7"), "127.0.10.1/0") << "an inner scope keeps the outer reading";
    }
    EXPECT_EQ(chosen("10.9.8.7"), "127.0.10.1/0") << "after the inner scope";
    std::string elsewhere;
    std::thread([&] { elsewhere = chosen("10.9.8.7"); }).join();
    EXPECT_EQ(elsewhere, "127.0.10.5/32") << "another thread reads the table as it is";
  }
  EXPECT_EQ(chosen("10.9.8.7"), "127.0.10.5/32") << "once the scope has ended";

  const std::string good = vk::testing::readFile(machine_.docPath(winsim::Doc::network));
  const RouteLookupsTogether together;
  vk::testing::writeFile(machine_.docPath(winsim::Doc::network), "{not json");
  EXPECT_FALSE(bestRouteTo(*parseIPv4("10.9.8.7")));
  vk::testing::writeFile(machine_.docPath(winsim::Doc::network), good);
  EXPECT_EQ(chosen("10.9.8.7"), "127.0.10.5/32") << "a failed reading is read again";
}

}  // namespace
}  // namespace vk::platform
