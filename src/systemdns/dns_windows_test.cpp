// The Windows DNS readers over simulated machines.
#include "systemdns/dns_windows.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "base/text.h"
#include "support/dns_machine_fixture.h"
#include "support/fake_clock.h"
#include "systemdns/dns_managed.h"
#include "winsim/journal.h"
#include "winsim/network_model.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using Strings = std::vector<std::string>;

// The addresses Windows reports for an IPv6 interface that has no DNS servers of its own; they
// stand in the server list but name no configured server.
const Strings placeholders = {"fec0:0:0:ffff::1", "fec0:0:0:ffff::2", "fec0:0:0:ffff::3"};

// Runs the real readers and the real process runner against the simulated machine of the base
// class; the helpers turn a failed read into a test failure.
class DNSReadTest : public DNSMachineTest {
 protected:
  std::vector<DNSBackupItem> native() {
    auto items = readSystemDNSNative();
    EXPECT_TRUE(items) << items.error().message();
    // A failed read has already been recorded above, so the empty list only lets the caller's size
    // check stop the test.
    return items ? *items : std::vector<DNSBackupItem>{};
  }
  Result<std::vector<DNSBackupItem>> snapshot() { return readSystemDNSForSnapshot(*runner_); }
  // The journal keeps the runs of the whole test, not just the last read, so a test with several
  // cases has to compare counts before and after.
  std::vector<winsim::JournalEntry> netshRuns() {
    auto entries = winsim::readJournal(machine_);
    EXPECT_TRUE(entries) << entries.error().message();
    std::vector<winsim::JournalEntry> out;
    for (const auto& e : entries.value_or(std::vector<winsim::JournalEntry>{})) {
      if (e.program == "netsh.exe") out.push_back(e);
    }
    return out;
  }
  // Replaces the whole rule file; rules written earlier in the test no longer apply.
  void faults(const std::string& json) { vk::testing::writeFile(machine_.faultsPath(), json); }

  std::unique_ptr<platform::ProcessRunner> runner_ = platform::makeProcessRunner();
};

// What one record must look like after a snapshot read, with family 2 for IPv4 and 23 for IPv6.
struct Want {
  std::int64_t index;
  std::int64_t family;
  std::string mode;  // after the snapshot read's clarification
  Strings servers;
  Strings statics;
  // Defaults to true; only the case with IPv6 switched off gives false, and there the record must
  // still exist.
  std::optional<bool> familyEnabled = true;
};

// One simulated network and the complete list of records it must yield, in order.
struct MachineCase {
  const char* name;
  std::vector<SimAdapterSpec> adapters;
  std::vector<Want> want;
};

TEST_F(DNSReadTest, SnapshotReadingsOfSimulatedMachines) {
  const MachineCase cases[] = {
      {"dhcp", {{}}, {{6, 2, "automatic", {"127.0.0.53"}, {}}, {6, 23, "automatic", placeholders, {}}}},
      {"static A, B, C in order",
       {{.dns4 = staticDNS("127.0.1.3,127.0.1.1 127.0.1.2")}},
       {{6, 2, "static", {"127.0.1.3", "127.0.1.1", "127.0.1.2"}, {"127.0.1.3", "127.0.1.1", "127.0.1.2"}},
        {6, 23, "automatic", placeholders, {}}}},
      {"static none",
       {{.dns4 = staticDNS(""), .dns6 = staticDNS("")}},
       {{6, 2, "static", {}, {}}, {6, 23, "static", placeholders, {}}}},
      {"IPv6 placeholders only, IPv4 servers from DHCP",
       {{.dns4 = dhcpDNS({"127.0.2.1", "127.0.2.2"})}},
       {{6, 2, "automatic", {"127.0.2.1", "127.0.2.2"}, {}}, {6, 23, "automatic", placeholders, {}}}},
      {"IPv6 disabled on the adapter",
       {{.ipv6 = false}},
       {{6, 2, "automatic", {"127.0.0.53"}, {}}, {6, 23, "automatic", {}, {}, false}}},
      {"no Tcpip6 key",
       {{.dns6 = nullptr}},
       {{6, 2, "automatic", {"127.0.0.53"}, {}}, {6, 23, "unavailable", placeholders, {}}}},
      {"link-local server with its zone",
       {{.index = 12, .dns6 = dhcpDNS({"fe80::1", "::ffff:127.0.3.1"})}},
       {{12, 2, "automatic", {"127.0.0.53", "127.0.3.1"}, {}}, {12, 23, "automatic", {"fe80::1%12"}, {}}}},
      {"two adapters, sorted by index",
       {{.index = 9, .alias = "Wi-Fi", .dns4 = staticDNS("127.0.4.1")}, {.index = 7}},
       {{7, 2, "automatic", {"127.0.0.53"}, {}},
        {7, 23, "automatic", placeholders, {}},
        {9, 2, "static", {"127.0.4.1"}, {"127.0.4.1"}},
        {9, 23, "automatic", placeholders, {}}}},
      {"software loopback and an adapter without indexes",
       {{.index = 1, .alias = "Loopback Pseudo-Interface 1", .ifType = 24}, {.index = 5, .ipv4 = false, .ipv6 = false}},
       {}},
  };
  for (const MachineCase& c : cases) {
    SCOPED_TRACE(c.name);
    setNetwork(simNetwork(c.adapters));
    auto items = snapshot();
    ASSERT_TRUE(items) << items.error().message();
    // An assertion, because the loop below indexes the records by the expected count.
    ASSERT_EQ(items->size(), c.want.size());
    for (std::size_t i = 0; i < c.want.size(); ++i) {
      const DNSBackupItem& got = (*items)[i];
      const Want& w = c.want[i];
      SCOPED_TRACE(i);
      EXPECT_EQ(got.InterfaceIndex, w.index);
      EXPECT_EQ(got.AddressFamily, w.family);
      EXPECT_EQ(got.DNSMode, w.mode);
      EXPECT_EQ(got.servers(), w.servers);
      EXPECT_TRUE(got.ServerAddresses.has_value());  // written as [] when empty
      EXPECT_EQ(got.StaticServers, w.statics);
      EXPECT_EQ(got.FamilyEnabled, w.familyEnabled);
      EXPECT_EQ(got.ConfigError, "");
      // The readers leave the version alone; a fresh reading has 0.
      EXPECT_EQ(got.SnapshotVersion, 0);
      // The simulated GUID is derived from the index, so this also shows that the records were not
      // mixed up between adapters.
      EXPECT_EQ(got.InterfaceGUID, simGUID(static_cast<int>(w.index)));
      EXPECT_EQ(got.AdapterStatus, "Up");
    }
  }
}

// Route costs are the route metric plus the interface metric, the lowest one per interface. The
// adapters are given out of index order, with one that is down and one that has no default route.
TEST_F(DNSReadTest, EqualCostAdaptersAndTheirRouteCosts) {
  // Documentation addresses: nothing here sends a packet, and loopback servers never count as
  // upstream servers.
  SimJSON network = simNetwork({{.index = 8, .alias = "Ethernet 2", .dns4 = staticDNS("192.0.2.1")},
                                {.index = 7, .dns4 = staticDNS("192.0.2.2")},
                                {.index = 11, .alias = "Slow", .metric = 40},
                                {.index = 13, .alias = "Unplugged", .status = "Down"},
                                {.index = 14, .alias = "No route", .defaultRoute = false}});
  // A default route of the other family with a lower cost wins for its interface.
  network["adapters"][2]["ipv6"]["metric"] = 5;
  // Route metric 1 plus the interface metric 5 set above makes 6, which must win over the dearer
  // IPv4 default route of the same adapter.
  network["routes"].push_back({{"family", "ipv6"},
                               {"destination", "::"},
                               {"prefixLength", 0},
                               {"nextHop", "fe80::1"},
                               {"ifIndex", 11},
                               {"metric", 1}});
  setNetwork(network);
  // Both records of an interface carry the same route values, so it does no harm that the IPv6
  // record overwrites the IPv4 one.
  std::map<std::int64_t, std::pair<bool, std::uint64_t>> got;
  std::map<std::int64_t, std::string> status;
  for (const DNSBackupItem& item : native()) {
    got[item.InterfaceIndex] = {item.HasDefaultRoute, item.RouteCost};
    status[item.InterfaceIndex] = item.AdapterStatus;
  }
  EXPECT_EQ(got[7], std::make_pair(true, std::uint64_t{25}));
  EXPECT_EQ(got[8], std::make_pair(true, std::uint64_t{25}));
  EXPECT_EQ(got[11], std::make_pair(true, std::uint64_t{6}));
  EXPECT_EQ(got[13], std::make_pair(false, std::uint64_t{0}));  // not connected
  // A cost of 0 goes with false here and means no usable default route, not a very cheap one.
  EXPECT_EQ(got[14], std::make_pair(false, std::uint64_t{0}));
  EXPECT_EQ(status[13], "Down");
  // Equal cost: the lower index is primary.
  const PrimarySystemDNS primary = primarySystemDNS(native());
  // Adapters 7 and 8 both cost 25, and 8 stands first in the network description; the tie still
  // goes to 7.
  EXPECT_EQ(primary.interfaceIndex, 7);
  EXPECT_EQ(primary.servers, Strings{"192.0.2.2"});
}

// Windows may give an adapter a new interface index, while its DNS settings stay in the registry
// under its GUID. The GUID is therefore what links records from readings made before and after.
TEST_F(DNSReadTest, ReenumeratedAdapterKeepsItsGUIDUnderANewIndex) {
  setNetwork(simNetwork({{.index = 6, .dns4 = staticDNS("127.0.6.1")}}));
  const auto before = native();
  ASSERT_EQ(before.size(), 2u);
  // Moves the adapter from index 6 to 17 in the simulated network; asserted, since without the
  // move the comparisons below would prove nothing.
  ASSERT_TRUE(machine_.withState(winsim::Doc::network,
                                 [](SimJSON& doc) { return winsim::simReenumerateAdapter(doc, simGUID(6), 17); }));
  const auto after = native();
  ASSERT_EQ(after.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(after[i].InterfaceIndex, 17);
    EXPECT_EQ(after[i].InterfaceGUID, before[i].InterfaceGUID);
    EXPECT_EQ(after[i].DNSMode, before[i].DNSMode);
    EXPECT_EQ(after[i].servers(), before[i].servers());
    EXPECT_EQ(after[i].HasDefaultRoute, true);  // the route followed the adapter
  }
}

// Reads natively, without netsh.exe, so a blank value stays "automatic" here, where the snapshot
// test gets "static" for it.
TEST_F(DNSReadTest, RegistryModesAndTheirFailures) {
  setNetwork(simNetwork({{.index = 6, .dns4 = staticDNS("127.0.7.1, 127.0.7.2"), .dns6 = staticDNS("   ")},
                         {.index = 7, .dns4 = staticDNS("fe80::9")},
                         {.index = 8, .dns4 = {{"source", "dhcp"}}}}));
  const auto items = native();
  // Two records per adapter, IPv4 first: 0 and 1 belong to index 6, 2 and 3 to index 7, 4 and 5 to
  // index 8.
  ASSERT_EQ(items.size(), 6u);
  EXPECT_EQ(items[0].DNSMode, "static");
  EXPECT_EQ(items[0].StaticServers, (Strings{"127.0.7.1", "127.0.7.2"}));
  EXPECT_EQ(items[1].DNSMode, "automatic");  // blank: settled by netsh in a snapshot
  // An IPv6 address in the IPv4 setting spoils only this record: its mode stays empty, the error
  // text is kept, and the other records are read as usual.
  EXPECT_EQ(items[2].DNSMode, "");
  EXPECT_EQ(items[2].ConfigError, "неизвестный адрес DNS \"fe80::9\" в конфигурации интерфейса");
  EXPECT_EQ(items[4].DNSMode, "automatic");  // no NameServer value at all
  // Without braces the text has 36 characters instead of 38 and fails the form check before the
  // registry is asked.
  auto config = readInterfaceDNSConfiguration("6B29FC40-CA47-1067-B31D-00DD01066206", 2);
  EXPECT_FALSE(config);  // not in braces
  // Well formed but belonging to no adapter, so the key is missing: an answer of its own, not an
  // error.
  config = readInterfaceDNSConfiguration("{00000000-0000-0000-0000-000000000000}", 23);
  ASSERT_TRUE(config);
  EXPECT_EQ(config->mode, "unavailable");
}

// Calls clarifyEmptyDNSModes directly with made-up checks, which allows states that a consistent
// simulated machine would not show.
TEST_F(DNSReadTest, SnapshotRefusesRecordsItCannotSettle) {
  // The netsh header settles the blank IPv6 record as static, but the adapter lists a real
  // server for it: the settings moved between the two reads.
  const auto changed =
      clarifyEmptyDNSModes({DNSBackupItem{.InterfaceIndex = 6,
                                          .InterfaceAlias = "Ethernet",
                                          .AddressFamily = 23,
                                          .ServerAddresses = Strings{"fec0:0:0:ffff::1%1", "fe80::1%6"},
                                          .DNSMode = "automatic"}},
                           [](const DNSBackupItem&) -> Result<std::string> { return std::string("static"); });
  // Without its zone, fec0:0:0:ffff::1%1 is a placeholder and would pass; fe80::1%6 is not, and
  // one such address is enough to refuse the record.
  ASSERT_FALSE(changed);
  EXPECT_EQ(changed.error().message(), "DNS интерфейса Ethernet изменился во время чтения; повторите проверку");

  // Two failing checks: one error, both texts in sorted order.
  const auto failed = clarifyEmptyDNSModes(
      {DNSBackupItem{.InterfaceIndex = 7, .InterfaceAlias = "Б", .AddressFamily = 2, .DNSMode = "automatic"},
       DNSBackupItem{.InterfaceIndex = 6, .InterfaceAlias = "А", .AddressFamily = 23, .DNSMode = "automatic"},
       DNSBackupItem{.InterfaceIndex = 8, .AddressFamily = 2, .DNSMode = "static"}},
      [](const DNSBackupItem& item) -> Result<std::string> {
        // Record 8 is already static, so the check must never see it.
        EXPECT_NE(item.InterfaceIndex, 8);  // not ambiguous
        return fail("exit status 1");
      });
  // One failed record would be enough to refuse the list; with two, the error must carry both.
  ASSERT_FALSE(failed);
  EXPECT_EQ(
      failed.error().message(),
      "не удалось уточнить режим DNS А / ipv6: exit status 1; не удалось уточнить режим DNS Б / ipv4: exit status 1");
}

// Start and end of every netsh run, from the journal.
std::vector<std::pair<std::string, std::string>> intervals(const std::vector<winsim::JournalEntry>& runs) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& e : runs) out.emplace_back(e.started, e.time);
  return out;
}

// Sweeps over the starts (+1) and ends (-1) in time order and keeps the highest running sum. Spans
// 1-3, 2-4 and 3-5 give the sums 1, 2, 1, 2, 1, 0 and so 2: the first has ended when the third
// begins.
int maxOverlap(const std::vector<std::pair<std::string, std::string>>& spans) {
  // RFC 3339 texts of one format compare in time order; an end sorts before a start at the
  // same instant.
  std::vector<std::pair<std::string, int>> events;
  for (const auto& [start, end] : spans) {
    events.emplace_back(start, 1);
    events.emplace_back(end, -1);
  }
  // Pairs compare by text first and then by number, which is what puts -1 before +1 at equal
  // times.
  std::sort(events.begin(), events.end());
  int cur = 0, best = 0;
  for (const auto& e : events) best = std::max(best, cur += e.second);
  return best;
}

// Checks the limit from the journal's start and end times, so it measures the processes themselves
// and not the threads waiting for a slot.
TEST_F(DNSReadTest, AtMostFourNetshRunsAtOnce) {
  std::vector<SimAdapterSpec> adapters;
  // Indexes 6 to 9, each with DHCP in both families; the IPv4 records count as ambiguous although
  // they list a server.
  for (int i = 0; i < 4; ++i) adapters.push_back({.index = 6 + i, .alias = "Ethernet " + std::to_string(i)});
  setNetwork(simNetwork(adapters));  // eight ambiguous records
  // The delay holds each run open long enough for the runs to overlap. Eight runs, four at a time,
  // need about 1.2 s and so stay well within the 5 s deadline.
  faults(R"({"rules": [{"program": "netsh.exe", "args_contains": "show", "action": "delay", "delay_ms": 600}]})");
  auto items = snapshot();
  ASSERT_TRUE(items) << items.error().message();
  const auto runs = netshRuns();
  ASSERT_EQ(runs.size(), 8u);
  // Exactly 4: more would break the limit, fewer would mean that the checks do not use all the
  // slots.
  EXPECT_EQ(maxOverlap(intervals(runs)), 4);
  for (const auto& e : runs) {
    ASSERT_EQ(e.args.size(), 5u);
    EXPECT_EQ(e.args[0], "interface");
    EXPECT_TRUE(e.args[1] == "ipv4" || e.args[1] == "ipv6");
    EXPECT_EQ(e.args[2], "show");
    EXPECT_EQ(e.args[3], "dnsservers");
    // The interface is named by its index, so aliases with blanks or other alphabets never reach
    // the command line.
    EXPECT_TRUE(e.args[4].starts_with("name="));
  }
}

// A run that never ends must be cut off at the deadline, and the error must name the full 5 s
// rather than the share this run was given.
TEST_F(DNSReadTest, HangingShowEndsWithinTheSharedDeadline) {
  setNetwork(simNetwork({{.index = 6}, {.index = 7}}));
  // Only the IPv6 questions hang. The IPv4 ones are free to finish, yet the snapshot still fails
  // as a whole.
  faults(R"({"rules": [{"program": "netsh.exe", "args_contains": "ipv6", "action": "hang"}]})");
  // Measured in real time, as the snapshot helper uses the default clock and the runs are real
  // processes.
  const auto start = std::chrono::steady_clock::now();
  auto items = snapshot();
  const auto took = std::chrono::steady_clock::now() - start;
  ASSERT_FALSE(items);
  // The same text twice is correct: both adapters have the default alias, and the message does not
  // carry the index.
  EXPECT_EQ(items.error().message(),
            "не удалось уточнить режим DNS Ethernet / ipv6: netsh.exe exceeded 5s; "
            "не удалось уточнить режим DNS Ethernet / ipv6: netsh.exe exceeded 5s");
  // One deadline for both, not one after the other; the room is a loaded machine's.
  EXPECT_LT(took, 9s);
}

// The listing tells an IPv6 setting without servers from DHCP as the machine has it, asking
// netsh.exe only about the records the reading leaves open; a failed run says it cannot tell.
TEST_F(DNSReadTest, ListingSettlesIPv6WithoutServersThroughNetsh) {
  // One IPv6 setting, an optional fault file and the mode text the listing must show for it.
  struct Case {
    const char* name;
    SimJSON dns6;
    std::string faults;
    std::string ipv6Mode;
  };
  const Case cases[] = {
      {"static none", staticDNS(""), "", "вручную"},
      {"DHCP", dhcpDNS({}), "", "автоматически (DHCP/сеть)"},
      {"netsh fails", staticDNS(""), R"({"rules": [{"program": "netsh.exe", "action": "fail"}]})",
       "автоматически или вручную без серверов"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setNetwork(simNetwork({{.index = 6, .dns6 = c.dns6}}));
    // Written even for a case without faults, so that no rule from an earlier case stays in force.
    faults(c.faults.empty() ? R"({"rules": []})" : c.faults);
    // Earlier cases have left their runs in the journal; only the growth belongs to this one.
    const std::size_t runsBefore = netshRuns().size();
    const std::vector<DNSBackupItem> items = native();
    ASSERT_EQ(items.size(), 2u);
    // The IPv4 line is the same in all three cases. When netsh.exe fails, the IPv6 line names both
    // possibilities instead of choosing one, and the listing still has both lines.
    EXPECT_EQ(settledDNSInterfaceDescriptions(items, *runner_),
              (Strings{"DNS Ethernet, IPv4 (#6): автоматически (DHCP/сеть); адреса: 127.0.0.53",
                       "DNS Ethernet, IPv6 (#6): " + c.ipv6Mode + "; адреса: " + join(placeholders, ", ")}));
    const auto runs = netshRuns();
    ASSERT_EQ(runs.size(), runsBefore + 1);  // the IPv4 record's server tells its mode
    EXPECT_EQ(runs.back().args, (Strings{"interface", "ipv6", "show", "dnsservers", "name=6"}));
  }
}

// Follows one remembered copy through its ageing, a failed fallback and a successful one. The fake
// clock moves only when told to, so the ages are exact.
TEST_F(DNSReadTest, StatusReadFallsBackToPowerShellAndIsRemembered) {
  testing::FakeClock clock;
  RememberedSystemDNS remembered(clock);
  EXPECT_FALSE(remembered.cachedSystemDNS(0s));  // nothing before the first read
  setNetwork(simNetwork({{.index = 6}}));
  auto items = readSystemDNS(remembered, *runner_, clock);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].InterfaceGUID, simGUID(6));
  clock.advance(120s);
  EXPECT_TRUE(remembered.cachedSystemDNS(120s));  // exactly the maximum age is still fresh
  // Now 121 s old: too old for a limit of 120 s, but still returned for 0, which accepts any age.
  clock.advance(1s);
  EXPECT_FALSE(remembered.cachedSystemDNS(120s));
  EXPECT_TRUE(remembered.cachedSystemDNS(0s));

  // A route table the reader cannot read fails the native read; the script answers instead.
  SimJSON broken = simNetwork({{.index = 6}, {.index = 9, .alias = "Wi-Fi", .dns4 = dhcpDNS({})}});
  // A text where an adapter object belongs makes the network document unreadable for the native
  // reader.
  broken["adapters"].push_back("not an adapter");
  setNetwork(broken);
  EXPECT_FALSE(readSystemDNSNative());
  // Called directly instead of through readSystemDNS, so the script path is tested on its own.
  items = readSystemDNSPowerShell(remembered, *runner_, clock);
  ASSERT_EQ(items.size(), 0u);  // the script's own reading fails on the same document
  // Wi-Fi gets neither IPv4 servers nor a default route, which leaves its IPv6 addresses as the
  // only reason for the script to list it.
  setNetwork(simNetwork({{.index = 6}, {.index = 9, .alias = "Wi-Fi", .dns4 = dhcpDNS({}), .defaultRoute = false}}));
  items = readSystemDNSPowerShell(remembered, *runner_, clock);
  // Wi-Fi has no default route, but its IPv6 placeholders bring in both of its entries.
  ASSERT_EQ(items.size(), 4u);
  // Four entries are two interfaces with two families each, the lower index first.
  EXPECT_EQ(items[0].InterfaceIndex, 6);
  EXPECT_EQ(items[0].servers(), Strings{"127.0.0.53"});
  EXPECT_TRUE(items[0].HasDefaultRoute);
  // The script does not report a GUID, so the field stays empty, unlike in the native reading
  // above.
  EXPECT_EQ(items[0].InterfaceGUID, "");
  EXPECT_EQ(items[2].InterfaceIndex, 9);
  EXPECT_EQ(items[2].AddressFamily, 2);
  EXPECT_EQ(items[2].servers(), Strings{});
  EXPECT_FALSE(items[2].HasDefaultRoute);
  // The script's reading has replaced the two native records remembered at the start.
  EXPECT_EQ(remembered.cachedSystemDNS(0s)->size(), 4u);
}

// A reading begun before the service changed the DNS itself may show the old settings: it is
// not remembered once the change has forgotten the copy.
TEST(RememberedSystemDNSTest, AForgetDropsTheCopyAndTheReadingsBegunBeforeIt) {
  testing::FakeClock clock;
  RememberedSystemDNS remembered(clock);
  DNSBackupItem item;
  item.InterfaceIndex = 6;
  item.ServerAddresses = Strings{"127.0.0.1"};
  remembered.rememberSystemDNS({item});
  // Stands for a reading that starts now and ends only after the forget below.
  const std::uint64_t begun = remembered.forgetCount();
  remembered.forgetSystemDNS();
  EXPECT_FALSE(remembered.cachedSystemDNS(0s));
  // The count has moved on since that reading began, so its records are dropped and the copy stays
  // empty.
  remembered.rememberSystemDNSReadAfter(begun, {item});
  EXPECT_FALSE(remembered.cachedSystemDNS(0s));
  item.ServerAddresses = Strings{"192.0.2.7"};
  // This count is taken after the forget, so the new reading is accepted and becomes the copy.
  remembered.rememberSystemDNSReadAfter(remembered.forgetCount(), {item});
  ASSERT_TRUE(remembered.cachedSystemDNS(120s));
  EXPECT_EQ(remembered.cachedSystemDNS(120s)->front().servers(), Strings{"192.0.2.7"});
}

// Output that yields no records must give nothing rather than an empty list, so that the caller
// can tell it from a valid reading.
TEST(DNSStatusScript, OutputForms) {
  EXPECT_FALSE(decodeDNSStatusScriptOutput(""));
  EXPECT_FALSE(decodeDNSStatusScriptOutput(" null \r\n"));
  EXPECT_FALSE(decodeDNSStatusScriptOutput(R"({"InterfaceIndex":0})"));
  // Valid JSON, but numbers are no records, and a single bad element rejects the array.
  EXPECT_FALSE(decodeDNSStatusScriptOutput("[1,2]"));
  // Covers three things at once: the leading byte order mark is removed, a lone object becomes a
  // list of one, and a null address list stays absent instead of turning into an empty one.
  auto one = decodeDNSStatusScriptOutput("\xEF\xBB\xBF{\"InterfaceIndex\":6,\"ServerAddresses\":null}");
  ASSERT_TRUE(one);
  ASSERT_EQ(one->size(), 1u);
  EXPECT_FALSE((*one)[0].ServerAddresses.has_value());
}

}  // namespace
}  // namespace vk
