// netsh.exe's "set dnsservers" and "add dnsservers" as the system runs them: each change lands in
// the network model, and every malformed or impossible command is refused as Windows refuses it,
// leaving the machine as it was.
#include <gtest/gtest.h>

#include "platform/process.h"
#include "support/dns_machine_fixture.h"
#include "winsim/network_model.h"

namespace vk::winsim {
namespace {

using Args = std::vector<std::string>;

// The expected refusals are compared with the start of the output only, so whatever the command
// prints after them is left open.
constexpr const char* kSyntax = "The syntax supplied for this command is not valid. Check help for the correct syntax.";
constexpr const char* kMissing = "One or more essential parameters were not entered.";
constexpr const char* kBadName = "The filename, directory name, or volume label syntax is incorrect.";
constexpr const char* kIncorrect = "The parameter is incorrect.";

// Runs the command through the platform's process runner and checks its effect by reading the
// machine's network document back, so a test sees what was stored and not just what the command
// reported.
class NetshStandInTest : public DNSMachineTest {
 protected:
  void SetUp() override {
    DNSMachineTest::SetUp();
    // Each adapter leads to a different answer: 6 can take settings in both families, 9 has IPv6
    // off and so no IPv6 interface to set, and 10 has IPv6 but no DNS entry for it, which makes
    // its interface key missing.
    setNetwork(simNetwork({{.index = 6, .dns4 = dhcpDNS({"192.0.2.53"})},
                           {.index = 9, .alias = "Wi-Fi", .ipv6 = false},
                           {.index = 10, .alias = "Old", .dns6 = nullptr}}));
  }
  platform::ProcessOutcome netsh(const Args& args) {
    platform::ProcessOutcome out = runner_->run({.program = "netsh.exe", .args = args});
    EXPECT_FALSE(out.startError);
    return out;
  }
  // (source, NameServer) of one family of one adapter.
  std::pair<std::string, std::string> dns(int index, bool v6) {
    // Read afresh on each call, so that it shows what the last command stored.
    auto adapters = simReadAdapters(machine_);
    EXPECT_TRUE(adapters) << adapters.error().message();
    for (const SimAdapter& a : adapters.value_or(std::vector<SimAdapter>{})) {
      if (a.ifIndex == static_cast<std::uint32_t>(index)) {
        // An absent NameServer and an empty one both come out as an empty text here.
        return {a.family(v6).dns.source, a.family(v6).dns.nameServer.value_or("")};
      }
    }
    ADD_FAILURE() << "no adapter " << index;
    return {};
  }
  // The whole document as text, so that a comparison catches a change to any adapter or route and
  // not just to the addressed one.
  std::string networkText() { return machine_.readState(Doc::network).value().dump(); }

  std::unique_ptr<platform::ProcessRunner> runner_ = platform::makeProcessRunner();
};

// The steps share one machine, and the add steps extend the list the steps before them left, so
// their order is part of the test.
TEST_F(NetshStandInTest, SetAndAddBuildTheStaticListInOrder) {
  using P = std::pair<std::string, std::string>;
  const struct {
    Args args;
    int index;
    bool v6;
    P want;
  } steps[] = {
      {{"interface", "ipv4", "set", "dnsservers", "name=6", "source=static", "address=192.0.2.1", "validate=no"},
       6,
       false,
       {"static", "192.0.2.1"}},
      {{"interface", "ipv4", "add", "dnsservers", "name=6", "address=192.0.2.2", "index=2", "validate=no"},
       6,
       false,
       {"static", "192.0.2.1,192.0.2.2"}},
      {{"interface", "ipv4", "add", "dnsservers", "name=6", "address=192.0.2.3", "index=1", "validate=no"},
       6,
       false,
       {"static", "192.0.2.3,192.0.2.1,192.0.2.2"}},
      // Without an index, and with an index past the end: at the end.
      {{"interface", "ipv4", "add", "dnsservers", "name=Ethernet", "address=192.0.2.4"},
       6,
       false,
       {"static", "192.0.2.3,192.0.2.1,192.0.2.2,192.0.2.4"}},
      {{"interface", "ipv4", "add", "dnsservers", "name=6", "address=192.0.2.5", "index=9", "validate=no"},
       6,
       false,
       {"static", "192.0.2.3,192.0.2.1,192.0.2.2,192.0.2.4,192.0.2.5"}},
      {{"interface", "ipv6", "set", "dnsservers", "name=6", "source=static", "address=none", "validate=no"},
       6,
       true,
       {"static", ""}},
      {{"interface", "ipv6", "set", "dnsservers", "name=6", "source=static", "address=fe80::1%6", "validate=no"},
       6,
       true,
       {"static", "fe80::1%6"}},
      // Keywords and their values are not case-sensitive; DHCP empties the static list.
      {{"INTERFACE", "IPv4", "Set", "DNSServers", "Name=6", "SOURCE=DHCP"}, 6, false, {"dhcp", ""}},
  };
  for (const auto& s : steps) {
    // The trace reads args[5], so a step needs at least six arguments; the DHCP step has exactly
    // six.
    SCOPED_TRACE(s.args[2] + " " + s.args[4] + " " + s.args[5]);
    const auto out = netsh(s.args);
    EXPECT_EQ(out.exitCode, 0) << out.output;
    EXPECT_EQ(out.output, "");
    EXPECT_EQ(dns(s.index, s.v6), s.want);
  }
}

TEST_F(NetshStandInTest, RefusalsLeaveTheMachineAsItWas) {
  ASSERT_EQ(
      netsh({"interface", "ipv4", "set", "dnsservers", "name=6", "source=static", "address=192.0.2.1", "validate=no"})
          .exitCode,
      0);
  const Args set4 = {"interface", "ipv4", "set", "dnsservers"};
  const Args set6 = {"interface", "ipv6", "set", "dnsservers"};
  const Args add4 = {"interface", "ipv4", "add", "dnsservers"};
  // Takes the head by value, so set4, set6 and add4 stay as they are for the next case.
  auto with = [](Args head, const Args& tail) {
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // An adapter with IPv6 off is refused like an unknown one (9 and 99), while one whose IPv6 key
  // is missing gets the file error (10). An IPv4-mapped address does not pass as IPv6.
  const struct {
    Args args;
    std::string output;
  } cases[] = {
      {with(set4, {"name=6"}), kMissing},
      {with(set4, {"source=static"}), kMissing},
      {with(set4, {"name=6", "source=static"}), kMissing},
      {with(set4, {"name=6", "source=static", "address=2001:db8::1"}),
       "Invalid address parameter (2001:db8::1). It should be a valid IPv4 address."},
      {with(set6, {"name=6", "source=static", "address=192.0.2.9"}),
       "Invalid address parameter (192.0.2.9). It should be a valid IPv6 address."},
      {with(set6, {"name=6", "source=static", "address=::ffff:192.0.2.9"}),
       "Invalid address parameter (::ffff:192.0.2.9). It should be a valid IPv6 address."},
      {with(set4, {"name=6", "source=static", "address=localhost"}),
       "Invalid address parameter (localhost). It should be a valid IPv4 address."},
      {with(set4, {"name=6", "source=dhcp", "address=192.0.2.9"}), kSyntax},
      {with(set4, {"name=6", "source=manual"}), kIncorrect},
      {with(set4, {"name=6", "source=dhcp", "colour=blue"}), kSyntax},
      {with(set4, {"name=6", "name=6", "source=dhcp"}), kSyntax},
      {with(set4, {"6", "dhcp"}), kSyntax},
      {with(set4, {"name=99", "source=dhcp"}), kBadName},
      {with(set4, {"name=", "source=dhcp"}), kBadName},
      {with(set6, {"name=9", "source=dhcp"}), kBadName},  // IPv6 is off on Wi-Fi
      {with(set6, {"name=10", "source=dhcp"}), "The system cannot find the file specified."},
      {with(add4, {"name=6", "address=192.0.2.1", "index=2"}), "The object already exists."},
      {with(add4, {"name=6", "address=192.0.2.9", "index=0"}), kIncorrect},
      {with(add4, {"name=6", "address=192.0.2.9", "index=two"}), kIncorrect},
      {with(add4, {"name=6", "address=192.0.2.9", "index=-1"}), kIncorrect},
      {with(add4, {"name=6", "address=192.0.2.9", "source=static"}), kSyntax},
      {with(add4, {"name=6"}), kMissing},
      {with(add4, {"address=192.0.2.9"}), kMissing},
      {with(add4, {"name=99", "address=192.0.2.9"}), kBadName},
  };
  // Taken once, after the setup command, so each case is held against the same state and a change
  // left by one case also fails those after it.
  const std::string before = networkText();
  for (const auto& c : cases) {
    std::string shown;
    for (const std::string& a : c.args) shown += a + " ";
    SCOPED_TRACE(shown);
    const auto out = netsh(c.args);
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_TRUE(out.output.starts_with(c.output)) << out.output;
    EXPECT_EQ(networkText(), before);
  }
}

}  // namespace
}  // namespace vk::winsim
