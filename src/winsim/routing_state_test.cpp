// The routing state a route look-up sees: taken from the record its writer left beside
// network.json only while that record belongs to the document as it is now.
#include "winsim/routing_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>

#include "support/machine_fixture.h"

namespace vk::winsim {
namespace {

using json = nlohmann::ordered_json;

class RoutingStateTest : public MachineTest {
 protected:
  void SetUp() override { machine_ = openMachine(); }

  // A /32 route to 11.2.0.<n> through the default machine's gateway.
  static json host(int n) {
    return {{"family", "ipv4"},   {"destination", "11.2.0." + std::to_string(n)},
            {"prefixLength", 32}, {"nextHop", "127.0.10.1"},
            {"ifIndex", 6},       {"metric", 1}};
  }
  void addRoute(int n) {
    ASSERT_TRUE(machine_.withState(Doc::network, [&](json& doc) {
      doc["routes"].push_back(host(n));
      return Status{};
    }));
  }
  // The /32 destinations the state holds, as their last byte.
  std::vector<int> hosts() {
    auto state = simRoutingState(machine_.dir());
    EXPECT_TRUE(state) << state.error().message();
    std::vector<int> out;
    if (!state) return out;
    for (const SimRoute& r : (*state)->routes) {
      if (r.prefixLength == 32 && r.destination[0] == 11) out.push_back(r.destination[3]);
    }
    return out;
  }
  std::string record() const { return machine_.dir() + "/network.routes"; }

  Machine machine_ = Machine::at("");
};

TEST_F(RoutingStateTest, TheWritersRecordServesOnlyTheDocumentItWasMadeFrom) {
  addRoute(1);
  ASSERT_TRUE(std::filesystem::exists(record()));
  EXPECT_EQ(hosts(), std::vector<int>{1});
  const std::string old = vk::testing::readFile(record());

  struct Case {
    const char* what;
    std::function<void()> change;
    std::vector<int> expected;
  } cases[] = {
      {"a broken record", [&] { vk::testing::writeFile(record(), "garbage"); }, {1}},
      {"a record of the document before",
       [&] {
         addRoute(2);
         vk::testing::writeFile(record(), old);
       },
       {1, 2}},
      {"a document written past the machine",
       [&] {
         auto doc = machine_.readState(Doc::network);
         ASSERT_TRUE(doc);
         (*doc)["routes"].push_back(host(3));
         vk::testing::writeFile(machine_.docPath(Doc::network), doc->dump(2));
       },
       {1, 2, 3}},
      {"no record", [&] { std::filesystem::remove(record()); }, {1, 2, 3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    EXPECT_EQ(hosts(), c.expected);
    EXPECT_EQ(hosts(), c.expected) << "from memory";
  }
}

}  // namespace
}  // namespace vk::winsim
