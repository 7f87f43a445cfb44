/*
 * Runs SystemDNSSwitch against a simulated Windows machine: a test describes the interfaces with
 * setNetwork, switches the DNS to a local address, restores it, and compares what it finds with
 * what was there before. Results are read from several sides: the records of the machine, the
 * journal of commands, the guard and backup files, the service log and the shared SystemDNSState.
 * Faults written between steps make chosen commands fail, which leads the switch into its rollback
 * paths. The network has to be set before the first reading, and a restore only has work after a
 * switch.
 */
#include "systemdns/dns_switch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>

#include "core/app_paths.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "support/dns_machine_fixture.h"
#include "support/dns_round_trip_machines.h"
#include "support/temp_dir.h"
#include "systemdns/dns_backup_file.h"
#include "systemdns/dns_managed.h"
#include "systemdns/dns_windows.h"
#include "winsim/journal.h"

namespace vk {
namespace {

// Members are built in the order they are declared, after those of the base class: ProgramData is
// redirected into the temporary folder before the runner and the state exist, and is put back
// after both are gone.
class DNSSwitchTest : public DNSMachineTest {
 protected:
  // Every switch made here shares state_, so a second one sees the upstreams and the verdict the
  // first one left, as the startup test needs. startClaimed answers false, so the null
  // setStartStage is not called. systemDNSChanged stays empty: the reading after a transaction
  // still happens, but nobody is told.
  SystemDNSSwitch makeSwitch() {
    return SystemDNSSwitch(state_, *runner_,
                           {.startClaimed = [] { return false; },
                            .setStartStage = nullptr,
                            .setLastError = [this](const std::string& e) { lastError_ = e; },
                            .proxyActive = [] { return false; },
                            .restoreDNSIPv6Bindings =
                                [this] {
                                  ++bindingRestores_;
                                  return true;
                                }});
  }
  // Reads the machine without state_.rememberedSystemDNS, so a comparison of before and after
  // cannot be answered from memory. A failed reading is recorded as a test failure and gives an
  // empty list; ASSERT is not possible in a function that returns a value.
  std::vector<DNSBackupItem> snapshot() {
    auto items = readSystemDNSForSnapshot(*runner_);
    EXPECT_TRUE(items) << items.error().message();
    return items.value_or(std::vector<DNSBackupItem>{});
  }
  // The commands that change the machine, in the order they ran.
  std::vector<std::vector<std::string>> changes() {
    std::vector<std::vector<std::string>> out;
    for (const auto& e : winsim::readJournal(machine_).value_or(std::vector<winsim::JournalEntry>{})) {
      // The third argument of netsh is its verb, as in "interface ipv4 show", and the size check
      // keeps the index in range. Only those readings are dropped: ipconfig.exe with its single
      // argument stays in the list.
      if (e.program == "netsh.exe" && e.args.size() > 2 && e.args[2] == "show") continue;
      std::vector<std::string> line{e.program};
      line.insert(line.end(), e.args.begin(), e.args.end());
      out.push_back(std::move(line));
    }
    return out;
  }
  // Replaces the whole set of fault rules; it counts for commands run afterwards, so a test takes
  // its first snapshot before calling it.
  void faults(const std::string& json) { vk::testing::writeFile(machine_.faultsPath(), json); }
  // An exception while reading, as when there is no log, gives empty text, and a search in it ends
  // in npos.
  std::string serviceLog() {
    std::string text;
    try {
      text = testing::readFile(serviceLogPath());
    } catch (...) {
    }
    return text;
  }

  testing::ScopedEnv programData_{"ProgramData", temp_.file("ProgramData")};
  std::unique_ptr<platform::ProcessRunner> runner_ = platform::makeProcessRunner();
  SystemDNSState state_;
  // Filled through the setLastError hook by a failed switch and not cleared by a later successful
  // one. The assertions print it to show why a switch failed.
  std::string lastError_;
  int bindingRestores_ = 0;
};

TEST_F(DNSSwitchTest, SwitchMarksTheGuardAndRestoreClearsIt) {
  setNetwork(simNetwork({{.index = 7, .dns4 = dhcpDNS({"192.0.2.7"})}}));
  SystemDNSSwitch sw = makeSwitch();
  ASSERT_TRUE(sw.switchSystemDNSToLocal("127.0.0.1")) << lastError_;
  DNSGuardState guard = readDNSGuard();
  EXPECT_TRUE(guard.Active);
  EXPECT_EQ(guard.LocalDNS, "127.0.0.1");
  EXPECT_GT(guard.OwnerPID, 0);
  EXPECT_EQ(guard.Heartbeat.size(), 20u);  // whole seconds and "Z"
  EXPECT_EQ(state_.systemDNSUpstreams.currentSystemDNSUpstreams().first, std::vector<std::string>{"192.0.2.7"});
  EXPECT_NE(serviceLog().find("System DNS exclusively switched to 127.0.0.1; original upstreams=[192.0.2.7] "
                              "interface=Ethernet"),
            std::string::npos);

  ASSERT_TRUE(sw.ensureSystemDNSRestored("остановка DNS-прокси"));
  guard = readDNSGuard();
  EXPECT_FALSE(guard.Active);
  // Checked in the raw file, because readDNSGuard gives an empty LocalDNS both for a missing key
  // and for an empty one. The writer leaves the key out when the address is empty.
  EXPECT_EQ(testing::readFile(dnsGuardPath()).find("local_dns"), std::string::npos);
  EXPECT_FALSE(dnsSnapshotExists());
}

// Through the front door: the guard follows the DNS, the original upstreams are remembered,
// and nothing of the switch is left once the restore is verified.
// The status's fast answer and the proxy's fast flag come from what the service remembered: its
// own switch and restore renew both, so neither shows the interfaces as they were before.
TEST_F(DNSSwitchTest, ItsOwnSwitchAndRestoreRenewWhatTheStatusRemembers) {
  setNetwork(simNetwork({{.index = 7, .dns4 = dhcpDNS({"192.0.2.7"})}}));
  std::vector<bool> changed;
  // Only the hook under test is set; the switch checks each of the others before calling it, so
  // they may stay empty.
  SystemDNSSwitch sw(state_, *runner_, {.systemDNSChanged = [&](bool localhost) { changed.push_back(localhost); }});
  // Asks the memory alone and never the machine. The nullopt keeps "nothing remembered" apart from
  // "not localhost", so a memory that was merely emptied cannot pass for a renewed one.
  auto rememberedLocalhost = [&]() -> std::optional<bool> {
    auto items = state_.rememberedSystemDNS.cachedSystemDNS(std::chrono::seconds(120));
    if (!items) return std::nullopt;
    return dnsIsLocalhost(*items);
  };
  (void)readSystemDNS(state_.rememberedSystemDNS, *runner_);
  // The memory must hold the old answer first; otherwise the checks below would not show that the
  // switch replaced it.
  ASSERT_EQ(rememberedLocalhost(), false);

  ASSERT_TRUE(sw.switchSystemDNSToLocal("127.0.0.1")) << lastError_;
  EXPECT_EQ(rememberedLocalhost(), true);
  ASSERT_TRUE(sw.restoreSystemDNSFromBackup());
  EXPECT_EQ(rememberedLocalhost(), false);
  // One call for each transaction: true after the switch, false after the restore.
  EXPECT_EQ(changed, (std::vector<bool>{true, false}));
}

// The reading that follows the service's own change (PowerShell at worst) runs once the
// transaction's lock is free: another switch or restore does not wait for it.
TEST_F(DNSSwitchTest, TheReadingAfterItsOwnChangeHoldsNoTransaction) {
  setNetwork(simNetwork({{.index = 7, .dns4 = dhcpDNS({"192.0.2.7"})}}));
  std::vector<bool> lockFree;
  SystemDNSSwitch sw(state_, *runner_, {.systemDNSChanged = [&](bool) {
                       // Asked from another thread: the caller's own would be no answer.
                       auto free = std::async(std::launch::async, [&] {
                         const bool got = state_.systemDNSTransactionMu.try_lock();
                         // Released at once, or the restore that follows would wait for the lock
                         // forever.
                         if (got) state_.systemDNSTransactionMu.unlock();
                         return got;
                       });
                       // get() waits for the helper thread, so the answer describes the lock while
                       // the hook is still running.
                       lockFree.push_back(free.get());
                     }});
  ASSERT_TRUE(sw.switchSystemDNSToLocal("127.0.0.1")) << lastError_;
  ASSERT_TRUE(sw.restoreSystemDNSFromBackup());
  EXPECT_EQ(lockFree, (std::vector<bool>{true, true}));
}

TEST_F(DNSSwitchTest, RoundTripOverTheMachines) {
  for (const DNSRoundTripMachine& c : dnsRoundTripMachines()) {
    SCOPED_TRACE(c.name);
    setNetwork(c.network);
    const auto before = snapshot();
    SystemDNSSwitch sw = makeSwitch();
    ASSERT_TRUE(sw.switchSystemDNSToLocal(c.local)) << lastError_;
    const auto upstreams = state_.systemDNSUpstreams.currentSystemDNSUpstreams();
    EXPECT_FALSE(upstreams.first.empty());
    // A second switch finds the proxy's address already in Windows. It must take the originals
    // from the backup; the servers and the alias remembered after the first switch therefore stay
    // the same.
    ASSERT_TRUE(sw.switchSystemDNSToLocal(c.local)) << lastError_;
    EXPECT_EQ(state_.systemDNSUpstreams.currentSystemDNSUpstreams(), upstreams);
    EXPECT_TRUE(readDNSGuard().Active);
    EXPECT_EQ(readDNSGuard().LocalDNS, c.local);

    ASSERT_TRUE(sw.ensureSystemDNSRestored("ручное восстановление DNS"));
    EXPECT_EQ(dnsRecordsSeen(snapshot()), dnsRecordsSeen(before));
    EXPECT_FALSE(dnsSnapshotExists());
    EXPECT_FALSE(readDNSGuard().Active);
    // A round trip that verifies leaves no archive folder behind, on any of the machines.
    EXPECT_FALSE(testing::fileExists(platform::joinPath(programDataDir(), "dns-backup-archive")));
  }
  EXPECT_EQ(serviceLog().find("CRITICAL"), std::string::npos);
}

TEST_F(DNSSwitchTest, JournalHoldsTheExactCommandsOfASwitchAndItsRestore) {
  setNetwork(simNetwork({{.index = 7, .dns4 = staticDNS("192.0.2.1,192.0.2.2,192.0.2.3")},
                         {.index = 8,
                          .alias = "Ethernet 2",
                          .dns4 = dhcpDNS({"192.0.2.8"}),
                          .dns6 = staticDNS("2001:db8::8,2001:db8::9")}}));
  SystemDNSSwitch sw = makeSwitch();
  // With an IPv6 proxy address the ipv6 lists receive ::1 and the ipv4 lists are emptied with
  // address=none, so no query can go round the proxy through the other family.
  ASSERT_TRUE(sw.switchSystemDNSToLocal("::1")) << lastError_;
  ASSERT_TRUE(sw.ensureSystemDNSRestored("остановка DNS-прокси"));
  using Lines = std::vector<std::vector<std::string>>;
  // The whole list is compared, so an extra or reordered command fails too. A static list is
  // rebuilt by "set" for its first server and "add" for the rest: the three servers of interface 7
  // give one set, then adds with index=2 and index=3.
  EXPECT_EQ(changes(), (Lines{
                           // The proxy's own family first on every interface, then the other one emptied.
                           {"netsh.exe", "interface", "ipv6", "set", "dnsservers", "name=7", "source=static",
                            "address=::1", "validate=no"},
                           {"netsh.exe", "interface", "ipv6", "set", "dnsservers", "name=8", "source=static",
                            "address=::1", "validate=no"},
                           {"netsh.exe", "interface", "ipv4", "set", "dnsservers", "name=7", "source=static",
                            "address=none", "validate=no"},
                           {"netsh.exe", "interface", "ipv4", "set", "dnsservers", "name=8", "source=static",
                            "address=none", "validate=no"},
                           {"ipconfig.exe", "/flushdns"},
                           // The backup's order: the static servers exactly as they were.
                           {"netsh.exe", "interface", "ipv4", "set", "dnsservers", "name=7", "source=static",
                            "address=192.0.2.1", "validate=no"},
                           {"netsh.exe", "interface", "ipv4", "add", "dnsservers", "name=7", "address=192.0.2.2",
                            "index=2", "validate=no"},
                           {"netsh.exe", "interface", "ipv4", "add", "dnsservers", "name=7", "address=192.0.2.3",
                            "index=3", "validate=no"},
                           {"netsh.exe", "interface", "ipv6", "set", "dnsservers", "name=7", "source=dhcp"},
                           {"netsh.exe", "interface", "ipv4", "set", "dnsservers", "name=8", "source=dhcp"},
                           {"netsh.exe", "interface", "ipv6", "set", "dnsservers", "name=8", "source=static",
                            "address=2001:db8::8", "validate=no"},
                           {"netsh.exe", "interface", "ipv6", "add", "dnsservers", "name=8", "address=2001:db8::9",
                            "index=2", "validate=no"},
                           {"ipconfig.exe", "/flushdns"},
                       }));
}

TEST_F(DNSSwitchTest, FailedSwitchRollsBackToTheOriginals) {
  setNetwork(simNetwork({{.index = 7, .dns4 = staticDNS("192.0.2.1,192.0.2.2")},
                         {.index = 8, .alias = "Ethernet 2", .dns4 = dhcpDNS({"192.0.2.8"})}}));
  const auto before = snapshot();
  // The rule needs all three fragments, so it stops only the switch of interface 8. Interface 7
  // has been switched by then and gives the rollback something to undo, and the rollback's own
  // commands carry no 127.0.0.1.
  faults(R"({"rules": [{"program": "netsh.exe", "args_contains": ["set", "name=8", "address=127.0.0.1"],
                        "action": "fail", "output": "The requested operation requires elevation.\r\n"}]})");
  SystemDNSSwitch sw = makeSwitch();
  EXPECT_FALSE(sw.switchSystemDNSToLocal("127.0.0.1"));
  // The 2 after the alias is the address family, IPv4. The line break at the end of the command's
  // output is trimmed before the text is joined.
  EXPECT_EQ(lastError_,
            "DNS Ethernet 2 / 2: exit status 1 The requested operation requires elevation.; исходные DNS "
            "восстановлены");
  EXPECT_EQ(dnsRecordsSeen(snapshot()), dnsRecordsSeen(before));
  EXPECT_FALSE(dnsSnapshotExists());  // a complete rollback leaves nothing to restore
  // The guard is written only after a successful switch, so here the file was never created.
  EXPECT_FALSE(testing::fileExists(dnsGuardPath()));
  EXPECT_NE(serviceLog().find("DNS switch-local: " + lastError_), std::string::npos);
}

// The rollback itself fails: the backup keeps exactly what is still to restore, and a later
// restore finishes the job.
TEST_F(DNSSwitchTest, FailedRollbackKeepsTheBackup) {
  setNetwork(simNetwork({{.index = 7, .dns4 = staticDNS("192.0.2.1,192.0.2.2")},
                         {.index = 8, .alias = "Ethernet 2", .dns4 = dhcpDNS({"192.0.2.8"})}}));
  const auto before = snapshot();
  faults(R"({"rules": [
    {"program": "netsh.exe", "args_contains": ["set", "name=8", "address=127.0.0.1"], "action": "fail",
     "output": "The requested operation requires elevation."},
    {"program": "netsh.exe", "args_contains": ["set", "name=7", "address=192.0.2.1"], "action": "fail",
     "output": "The RPC server is unavailable."}]})");
  SystemDNSSwitch sw = makeSwitch();
  EXPECT_FALSE(sw.switchSystemDNSToLocal("127.0.0.1"));
  EXPECT_TRUE(
      lastError_.starts_with("DNS Ethernet 2 / 2: exit status 1 The requested operation requires "
                             "elevation.; восстановление DNS не завершено: DNS Ethernet / 2: exit status 1 "
                             "The RPC server is unavailable."))
      << lastError_;
  EXPECT_TRUE(lastError_.ends_with(" (копия сохранена)")) << lastError_;
  auto kept = loadDNSSnapshot(dnsBackupPath());
  ASSERT_TRUE(kept) << kept.error().message();
  // Only the IPv4 record of interface 7 is still marked; whatever was rolled back or never changed
  // has lost its mark, so a later restore does not touch it.
  for (const DNSBackupItem& item : *kept) {
    EXPECT_EQ(item.RestoreRequired, item.InterfaceIndex == 7 && item.AddressFamily == 2)
        << item.InterfaceAlias << " / " << item.AddressFamily;
  }
  EXPECT_FALSE(testing::fileExists(dnsGuardPath()));

  std::filesystem::remove(machine_.faultsPath());
  ASSERT_TRUE(sw.ensureSystemDNSRestored("ручное восстановление DNS"));
  EXPECT_EQ(dnsRecordsSeen(snapshot()), dnsRecordsSeen(before));
  EXPECT_FALSE(dnsSnapshotExists());
}

// A down adapter the system does not manage, with a static 127.0.0.1 set by something else,
// must not make every restore unverified.
TEST_F(DNSSwitchTest, ForeignLocalDNSOnADownAdapterDoesNotBlockTheRestore) {
  setNetwork(simNetwork({{.index = 7, .dns4 = dhcpDNS({"192.0.2.7"})},
                         {.index = 9,
                          .alias = "Loopback tool",
                          .dns4 = staticDNS("127.0.0.1"),
                          .status = "Down",
                          .defaultRoute = false}}));
  SystemDNSSwitch sw = makeSwitch();
  ASSERT_TRUE(sw.switchSystemDNSToLocal("127.0.0.1")) << lastError_;
  EXPECT_TRUE(sw.ensureSystemDNSRestored("остановка DNS-прокси"));
  EXPECT_FALSE(readDNSGuard().Active);
  EXPECT_EQ(serviceLog().find("CRITICAL"), std::string::npos);
}

// The backup removed while the DNS points at the proxy: nothing can put the originals back, so
// the verdict names the interface left on the local DNS and asks the user, where the log would
// otherwise claim a kept backup on every try. Once the user has set the DNS by hand, the next
// restore succeeds and lifts the verdict.
TEST_F(DNSSwitchTest, ARemovedBackupLeavesTheUnbackedVerdictNotACriticalLine) {
  setNetwork(simNetwork({{.index = 7, .dns4 = dhcpDNS({"192.0.2.7"})}}));
  SystemDNSSwitch sw = makeSwitch();
  ASSERT_TRUE(sw.switchSystemDNSToLocal("127.0.0.1")) << lastError_;
  ASSERT_TRUE(std::filesystem::remove(platform::toFsPath(dnsBackupPath())));
  // The second try shows that the verdict holds and is not logged again. ensureSystemDNSRestored
  // returns before its CRITICAL line while the verdict is Required.
  for (int i = 0; i < 2; ++i) EXPECT_FALSE(sw.ensureSystemDNSRestored("остановка DNS-прокси"));

  const DNSBackupRecoveryStatus v = state_.backupRecovery.currentDNSBackupRecovery();
  EXPECT_TRUE(v.Required);
  EXPECT_FALSE(v.CanAdopt);
  EXPECT_EQ(v.Message, "В Windows остался локальный DNS без подтверждённых исходных настроек.");
  // The switch's empty IPv6 list is named beside the proxy's address.
  EXPECT_TRUE(v.BlockReason.starts_with("В свойствах «Ethernet» (IPv4), «Ethernet» (IPv6) уберите локальный DNS"))
      << v.BlockReason;
  ASSERT_EQ(v.Interfaces.size(), 2u);
  EXPECT_EQ(v.Interfaces[0].InterfaceIndex, 7);
  // Only a verified restore clears the guard, so a later service start still learns that the DNS
  // was left on the proxy.
  EXPECT_TRUE(readDNSGuard().Active);
  const std::string log = serviceLog();
  EXPECT_EQ(log.find("CRITICAL"), std::string::npos) << log;
  const std::string line = "DNS backup recovery: " + v.Message + "; " + v.BlockReason;
  const auto first = log.find(line);
  EXPECT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find(line, first + 1), std::string::npos) << "the same verdict is logged once";

  // Stands for the user's own repair: the machine is described anew, with automatic DNS and no
  // local address.
  setNetwork(simNetwork({{.index = 7, .dns4 = dhcpDNS({"192.0.2.7"})}}));
  EXPECT_TRUE(sw.ensureSystemDNSRestored("ручное восстановление DNS"));
  EXPECT_FALSE(state_.backupRecovery.currentDNSBackupRecovery().Required);
  EXPECT_FALSE(readDNSGuard().Active);
}

TEST_F(DNSSwitchTest, FailedSwitchKeepsTheGuardAndRecordsTheError) {
  setNetwork(simNetwork({{.index = 7, .dns4 = dhcpDNS({"192.0.2.7"})}}));
  // The command is swallowed instead of refused, so the failure has to come from checking the
  // records after the change, not from an exit status.
  vk::testing::writeFile(
      machine_.faultsPath(),
      R"({"rules": [{"program": "netsh.exe", "args_contains": "address=127.0.0.1", "action": "noop"}]})");
  SystemDNSSwitch sw = makeSwitch();
  EXPECT_FALSE(sw.switchSystemDNSToLocal("127.0.0.1"));
  EXPECT_TRUE(lastError_.ends_with("; исходные DNS восстановлены")) << lastError_;
  EXPECT_FALSE(testing::fileExists(dnsGuardPath()));
  EXPECT_NE(serviceLog().find("DNS switch-local: "), std::string::npos);
}

TEST_F(DNSSwitchTest, StartupRecovery) {
  setNetwork(simNetwork({{.index = 7, .dns4 = dhcpDNS({"192.0.2.7"})}}));
  const auto before = readSystemDNSForSnapshot(*runner_).value();
  VeskConfig enabled = defaultConfig(), disabled = defaultConfig();
  enabled.DNSProxyEnabled = true;
  {
    // The object goes away without a restore, which leaves the backup and the active guard on disk
    // as a crash would.
    SystemDNSSwitch crashed = makeSwitch();
    ASSERT_TRUE(crashed.switchSystemDNSToLocal("127.0.0.1"));
  }  // the service dies on the proxy

  SystemDNSSwitch sw = makeSwitch();
  sw.serviceStartupDNSRecovery(enabled);  // stays on the proxy, touches nothing
  EXPECT_TRUE(dnsSnapshotExists());
  EXPECT_TRUE(readDNSGuard().Active);
  EXPECT_EQ(bindingRestores_, 0);
  EXPECT_NE(serviceLog().find("DNS crash guard: active, autostart enabled; service will start DNS Proxy"),
            std::string::npos);

  // Now the proxy is not going to start, so the DNS is restored first and the IPv6 bindings after
  // it; the counter goes from 0 to 1.
  sw.serviceStartupDNSRecovery(disabled);
  EXPECT_FALSE(dnsSnapshotExists());
  EXPECT_FALSE(readDNSGuard().Active);
  EXPECT_EQ(bindingRestores_, 1);
  const auto after = readSystemDNSForSnapshot(*runner_).value();
  // Stops the test on a different count, since the loop uses one index for both lists.
  ASSERT_EQ(after.size(), before.size());
  for (std::size_t i = 0; i < after.size(); ++i) {
    EXPECT_EQ(after[i].DNSMode, before[i].DNSMode);
    EXPECT_EQ(after[i].servers(), before[i].servers());
  }

  // A backup waiting for the user's decision: nothing at all at start.
  testing::writeFile(dnsBackupPath(), "{");
  // The unreadable backup makes the preparation return Required, and the start ends there: the
  // counter stays at 1 and the file keeps its single byte for the user to decide on.
  sw.serviceStartupDNSRecovery(disabled);
  EXPECT_EQ(bindingRestores_, 1);
  EXPECT_EQ(testing::readFile(dnsBackupPath()), "{");
}

}  // namespace
}  // namespace vk
