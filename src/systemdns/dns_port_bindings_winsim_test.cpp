// The owners of port 53 as the service reads them on a simulated machine: the rows of
// processes.json through the platform's table call, with the call's failures.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/machine_fixture.h"
#include "systemdns/dns_port_bindings.h"
#include "winsim/udp_table.h"

namespace vk {
namespace {

// The tests pass no table call of their own, so each read takes the default path into the
// simulated machine.
class DNSPortBindingsMachineTest : public winsim::MachineTest {
 protected:
  void SetUp() override {
    machine_ = openMachine();
    ASSERT_TRUE(winsim::setSimUDPRows(machine_, {{"0.0.0.0", 53, 2880},
                                                 {"::", 53, 2880},
                                                 {"127.0.0.1", 53, 4100},
                                                 {"192.168.1.10", 53, 9},
                                                 {"127.0.0.1", 5353, 9}}));
  }
  // Replaces the whole setting, so the failures of one case do not carry over into the next.
  void knobs(const nlohmann::ordered_json& calls) {
    ASSERT_TRUE(machine_.withState(winsim::Doc::processes, [&](nlohmann::ordered_json& doc) {
      doc["udpTableCalls"] = calls;
      return Status{};
    }));
  }
  // Assigned again by SetUp before a test body runs.
  winsim::Machine machine_ = winsim::Machine::at("");
};

// Pids sort as numbers: 9 comes before 2880, which text order would reverse. The 5353 row of pid 9
// does not appear.
TEST_F(DNSPortBindingsMachineTest, OwnersOfBothFamilies) {
  EXPECT_EQ(readDNSPort53Bindings(4100), (std::vector<DNSPortBinding>{{"192.168.1.10", 53, 9, false},
                                                                      {"0.0.0.0", 53, 2880, false},
                                                                      {"::", 53, 2880, false},
                                                                      {"127.0.0.1", 53, 4100, true}}));
  EXPECT_EQ(dnsConflictBindingKey(dnsPortConflictBindingsForAddress(4100, "127.0.0.1")), "0.0.0.0:53 PID=2880");
  EXPECT_EQ(dnsConflictBindingKey(dnsPortConflictBindingsForAddress(4100, "::1")), "[::]:53 PID=2880");
  EXPECT_EQ(dnsConflictBindingKey(dnsPortConflictBindings(1)),
            "0.0.0.0:53 PID=2880, 127.0.0.1:53 PID=4100, [::]:53 PID=2880");
}

// A size of 0, a refused fill and a fill too short for the row count each empty one family and
// leave the other whole. The expected IPv4 addresses follow the pids 9, 2880 and 4100.
TEST_F(DNSPortBindingsMachineTest, AFamilyWhoseCallFailsHasNoOwners) {
  struct Case {
    const char* name;
    nlohmann::ordered_json calls;
    std::vector<std::string> addresses;
  } cases[] = {
      {"IPv6 fill reports under 4 bytes", {{"ipv6", {{"fillSize", 3}}}}, {"192.168.1.10", "0.0.0.0", "127.0.0.1"}},
      {"IPv4 grew in between", {{"ipv4", {{"fillCode", 122}}}}, {"::"}},
      {"IPv4 size of 0", {{"ipv4", {{"fillSize", 0}}}}, {"::"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    knobs(c.calls);
    std::vector<std::string> got;
    for (const DNSPortBinding& b : readDNSPort53Bindings(4100)) got.push_back(b.Address);
    EXPECT_EQ(got, c.addresses);
  }
}

}  // namespace
}  // namespace vk
