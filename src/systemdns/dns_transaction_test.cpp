// The switch to the proxy and the exact restore over simulated machines, through the live
// transaction record (snapshot reads, the backup file, netsh.exe).
#include "systemdns/dns_transaction.h"

#include <gtest/gtest.h>

#include "support/dns_machine_fixture.h"
#include "support/dns_round_trip_machines.h"
#include "support/temp_dir.h"
#include "systemdns/dns_backup_file.h"
#include "systemdns/dns_windows.h"
#include "winsim/journal.h"
#include "winsim/network_model.h"

namespace vk {
namespace {

using Strings = std::vector<std::string>;
using ArgLists = std::vector<Strings>;

// Runs the real LiveDNSTransactionIO against a simulated machine: tests set up a network, may
// inject faults into netsh.exe, and then check the journal of commands, a new snapshot and the
// backup file.
class DNSTransactionTest : public DNSMachineTest {
 protected:
  std::vector<DNSBackupItem> snapshot() {
    auto items = readSystemDNSForSnapshot(*runner_);
    EXPECT_TRUE(items) << items.error().message();
    // A failed read is reported by the expectation above, and the empty list lets the test run on
    // to its other checks.
    return items.value_or(std::vector<DNSBackupItem>{});
  }
  // Gives the journaled netsh.exe calls in the order they ran, without the reads: the verb is the
  // third argument, as in interface ipv4 set, and show changes nothing.
  ArgLists netshChanges() {
    ArgLists out;
    for (const auto& e : winsim::readJournal(machine_).value_or(std::vector<winsim::JournalEntry>{})) {
      if (e.program == "netsh.exe" && e.args.size() > 2 && e.args[2] != "show") out.push_back(e.args);
    }
    return out;
  }
  void faults(const std::string& json) { vk::testing::writeFile(machine_.faultsPath(), json); }

  // Declared before io_, which fixes the backup path when it is constructed; the folder variable
  // has to point into the temporary directory by then. In the same way runner_ comes first because
  // io_ keeps a reference to it.
  testing::ScopedEnv programData_{"ProgramData", temp_.file("ProgramData")};
  std::unique_ptr<platform::ProcessRunner> runner_ = platform::makeProcessRunner();
  LiveDNSTransactionIO io_{*runner_};
};

// The second switch starts from records that already show the local address, so it succeeds with
// the same upstream only if the saved originals outlived it. The full restore must then give back
// what the first snapshot saw and delete the file, which also leaves a clean start for the next
// machine in the loop.
TEST_F(DNSTransactionTest, SwitchSwitchAgainAndRestoreGiveBackEveryRecord) {
  for (const DNSRoundTripMachine& c : dnsRoundTripMachines()) {
    SCOPED_TRACE(c.name);
    setNetwork(c.network);
    const auto before = snapshot();
    auto first = configureDNSForActiveLinks(io_, c.local, false);
    ASSERT_TRUE(first) << first.error().message();
    EXPECT_FALSE(first->upstream.empty());
    EXPECT_TRUE(dnsSnapshotExists());
    auto again = configureDNSForActiveLinks(io_, c.local, false);
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(again->upstream, first->upstream);  // the originals, never the proxy
    auto restored = restoreDNSRecords(io_);
    ASSERT_TRUE(restored) << restored.error().message();
    EXPECT_EQ(dnsRecordsSeen(snapshot()), dnsRecordsSeen(before));
    EXPECT_FALSE(dnsSnapshotExists());
  }
}

// Pins the commands and their order. The switch takes two: IPv4 gets the local address, then IPv6
// is cleared with address=none. The restore takes four: one set and two adds for the three static
// IPv4 servers, with positions 2 and 3, and a return of IPv6 to DHCP.
TEST_F(DNSTransactionTest, ExactNetshArgumentSequences) {
  setNetwork(simNetwork({{.index = 7, .dns4 = staticDNS("192.0.2.1,192.0.2.2,192.0.2.3")}}));
  ASSERT_TRUE(configureDNSForActiveLinks(io_, "127.0.0.1", false));
  ASSERT_TRUE(restoreDNSRecords(io_));
  EXPECT_EQ(
      netshChanges(),
      (ArgLists{
          {"interface", "ipv4", "set", "dnsservers", "name=7", "source=static", "address=127.0.0.1", "validate=no"},
          {"interface", "ipv6", "set", "dnsservers", "name=7", "source=static", "address=none", "validate=no"},
          {"interface", "ipv4", "set", "dnsservers", "name=7", "source=static", "address=192.0.2.1", "validate=no"},
          {"interface", "ipv4", "add", "dnsservers", "name=7", "address=192.0.2.2", "index=2", "validate=no"},
          {"interface", "ipv4", "add", "dnsservers", "name=7", "address=192.0.2.3", "index=3", "validate=no"},
          {"interface", "ipv6", "set", "dnsservers", "name=7", "source=dhcp"}}));
}

// IPv4 is changed first on both interfaces, so interface 7 already has the local address when the
// command for interface 8 fails. The rule hits only the first matching call, which lets the
// rollback's own command for interface 8 succeed. A rollback without a limit is a full restore, so
// the backup file must be gone as well.
TEST_F(DNSTransactionTest, FailedApplyRollsBack) {
  setNetwork(simNetwork({{.index = 7, .dns4 = dhcpDNS({"192.0.2.7"})},
                         {.index = 8, .alias = "Ethernet 2", .dns4 = dhcpDNS({"192.0.2.8"})}}));
  const auto before = snapshot();
  faults(R"({"rules": [{"program": "netsh.exe", "args_contains": ["set", "name=8"], "nth": 1, "action": "fail",
                        "output": "The requested operation requires elevation."}]})");
  auto r = configureDNSForActiveLinks(io_, "127.0.0.1", false);
  ASSERT_FALSE(r);
  EXPECT_TRUE(
      r.error().message().starts_with("DNS Ethernet 2 / 2: exit status 1 The requested operation requires elevation."))
      << r.error().message();
  EXPECT_TRUE(r.error().message().ends_with("; исходные DNS восстановлены")) << r.error().message();
  EXPECT_EQ(dnsRecordsSeen(snapshot()), dnsRecordsSeen(before));
  EXPECT_FALSE(dnsSnapshotExists());
}

// The faulty netsh.exe reports success without changing anything, so no apply fails and only the
// read after the switch can notice. The rollback sets source=dhcp, which the rule does not match,
// and therefore completes.
TEST_F(DNSTransactionTest, SilentNoOpIsCaughtByTheVerification) {
  setNetwork(simNetwork({{.index = 7, .dns4 = dhcpDNS({"192.0.2.7"})}}));
  faults(R"({"rules": [{"program": "netsh.exe", "args_contains": "address=127.0.0.1", "action": "noop"}]})");
  auto r = configureDNSForActiveLinks(io_, "127.0.0.1", false);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(),
            "в Windows остался внешний DNS или не установлен локальный DNS на нужном интерфейсе; исходные DNS "
            "восстановлены");
}

// Each refusal comes before the save and the first apply, so besides the message every case checks
// that there is no backup file and no netsh change.
TEST_F(DNSTransactionTest, PlanRefusals) {
  struct Case {
    const char* name;
    SimJSON network;
    std::string local;
    std::string error;
  };
  const Case cases[] = {
      {"not a local address", simNetwork({{.dns4 = dhcpDNS({"192.0.2.53"})}}), "127.0.0.2",
       "недопустимый локальный DNS"},
      {"IPv6 unavailable when switching to ::1", simNetwork({{.dns4 = dhcpDNS({"192.0.2.53"}), .dns6 = nullptr}}),
       "::1", "семейство DNS 23 недоступно на Ethernet"},
      {"no outside server on the primary interface", simNetwork({{.dns4 = dhcpDNS({})}}), "127.0.0.1",
       "исходный DNS основного интерфейса не найден; публичный DNS вместо него не подставляется"},
      {"no active interface", simNetwork({{.status = "Down", .defaultRoute = false}}), "127.0.0.1",
       "не найден активный интерфейс для DNS"},
      {"already on the proxy without a backup", simNetwork({{.dns4 = staticDNS("127.0.0.1")}}), "127.0.0.1",
       "В Windows остался локальный DNS без подтверждённых исходных настроек. В свойствах «Ethernet» (IPv4) уберите "
       "локальный DNS и верните исходный способ назначения DNS. Если раньше DNS получался автоматически, выберите "
       "автоматическое получение. Если он был задан вручную, верните прежние адреса. После этого нажмите "
       "«Проверить»."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    setNetwork(c.network);
    auto r = configureDNSForActiveLinks(io_, c.local, false);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), c.error);
    EXPECT_FALSE(dnsSnapshotExists());
    EXPECT_TRUE(netshChanges().empty());
  }
}

// Between the switch and the restore, the first adapter moves from index 12 to 15 and the second
// one disappears. The first must be found by its GUID and restored completely; the second makes
// the restore return an error, yet without holding back the first.
TEST_F(DNSTransactionTest, RestoreFindsAReenumeratedInterfaceAndKeepsAMissingOne) {
  setNetwork(simNetwork({{.index = 12, .dns4 = staticDNS("192.0.2.1"), .dns6 = staticDNS("fe80::1%12")},
                         {.index = 14, .alias = "USB", .dns4 = dhcpDNS({"192.0.2.14"})}}));
  ASSERT_TRUE(configureDNSForActiveLinks(io_, "127.0.0.1", false));
  ASSERT_TRUE(machine_.withState(winsim::Doc::network,
                                 [](SimJSON& doc) { return winsim::simReenumerateAdapter(doc, simGUID(12), 15); }));
  ASSERT_TRUE(machine_.withState(winsim::Doc::network, [](SimJSON& doc) {
    doc["adapters"].erase(1);  // the USB adapter is unplugged
    return Status{};
  }));
  auto r = restoreDNSRecords(io_);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().message().find("интерфейс USB (" + simGUID(14) +
                                     ") отсутствует; его настройки сохранены до "
                                     "возвращения"),
            std::string::npos)
      << r.error().message();
  const auto now = snapshot();
  ASSERT_EQ(now.size(), 2u);
  EXPECT_EQ(now[0].StaticServers, Strings{"192.0.2.1"});
  EXPECT_EQ(now[1].StaticServers, Strings{"fe80::1%15"});  // the zone follows the new index
  auto left = loadDNSSnapshot(dnsBackupPath());
  ASSERT_TRUE(left) << left.error().message();
  // The file remains because of the failure, with marks left only on the USB records, so a later
  // restore has just those to do.
  for (const auto& item : *left) EXPECT_EQ(item.RestoreRequired, item.InterfaceAlias == "USB") << item.InterfaceAlias;
}

// Covers a server of the wrong family, a mode word that is not one of the two known ones (dhcp
// appears only in netsh's own arguments; the mode is called automatic), and an index of zero,
// which is refused even in automatic mode.
TEST(DNSConfigurationCommands, Refusals) {
  DNSBackupItem item;
  item.InterfaceIndex = 7;
  item.AddressFamily = 2;
  EXPECT_EQ(dnsConfigurationCommands("static", {"2001:db8::1"}, item).error().message(),
            "неверный DNS \"2001:db8::1\"");
  EXPECT_EQ(dnsConfigurationCommands("dhcp", {}, item).error().message(), "исходный режим DNS неизвестен");
  item.InterfaceIndex = 0;
  EXPECT_EQ(dnsConfigurationCommands("automatic", {}, item).error().message(), "неверный интерфейс DNS");
}

}  // namespace
}  // namespace vk
