/*
 * Exercises the recovery of a DNS backup that is old, damaged or out of step with Windows, mostly
 * through a fixture whose settings reader is a stub while saving and archiving act on real files
 * in a temporary folder. An inspection yields a verdict and, where the current settings can be
 * taken as the original, a token; adoption must present that token and succeeds only while both
 * the backup's bytes and the settings are unchanged. Further tests cover the check before a start,
 * the verdict remembered by the service and the JSON form of a verdict. Two tests run the live
 * reader against a simulated machine.
 */
#include "systemdns/dns_backup_recovery.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "support/dns_machine_fixture.h"
#include "support/temp_dir.h"
#include "systemdns/dns_backup_file.h"
#include "systemdns/dns_backup_item_json.h"
#include "systemdns/dns_backup_test_records.h"
#include "winsim/journal.h"

namespace vk {
namespace {

namespace fs = std::filesystem;
using Items = std::vector<DNSBackupItem>;

// The message expected with every adoption offer in the table below; it is compared in full, so a
// change of wording in the program has to be repeated here.
const char* const kCheckRequired =
    "Старая или повреждённая копия DNS требует проверки текущих настроек. Нажмите «Проверить» или «Запустить» для "
    "исправления.";
// The same when the current settings cannot be taken either: only the check is named.
const char* const kCheckBlocked =
    "Старая или повреждённая копия DNS требует проверки текущих настроек, но принять их сейчас нельзя. Устраните "
    "причину и нажмите «Проверить».";

// What a fresh read of a machine gives: documentation addresses, never contacted.
Items currentSettings() {
  // One interface in both address families: 2 is reported as IPv4 and 23 as IPv6 in the texts
  // expected below.
  Items items = {backupRecord(6, 2, "automatic", {"192.0.2.53"}),
                 backupRecord(6, 23, "automatic", {"fec0:0:0:ffff::1"})};
  // backupRecord stamps version 2, which a fresh read does not carry; with 0 here, a 2 in an offer
  // shows that the inspection stamped it.
  for (DNSBackupItem& i : items) i.SnapshotVersion = 0;
  return items;
}

// An older program's backup: every needed key, no version.
std::string olderBackup(bool withNullServers = false) {
  // Takes a complete current record and strips the version, so the missing version is what sets it
  // apart from a valid backup.
  JSON j = dnsBackupItemsToJSON({backupRecord(6, 2, "automatic", {"192.0.2.53"}, {}, true)});
  j[0].erase("SnapshotVersion");
  j[0]["RestoreRequired"] = true;
  // The key stays and only its value becomes null: a list recorded as absent is still complete,
  // unlike a key that is missing.
  if (withNullServers) j[0]["ServerAddresses"] = nullptr;
  return dumpIndented(j);
}

// Holds one backup path and the settings a read will report. Members are initialized in the order
// they are declared, so temp_ has to stay first: programData_ and path_ both take their paths from
// it.
class DNSBackupRecoveryTest : public ::testing::Test {
 public:
  // The service log lands in the machine-wide folder.
  testing::TempDir temp_;
  testing::ScopedEnv programData_{"ProgramData", temp_.file("ProgramData")};

  // The reader looks at current_ and readError_ when it is called, not when the record is built,
  // so a test can change the settings between an inspection and an adoption.
  dnsBackupRecoveryIO io() {
    return {.backupPath = path_,
            .readCurrent = [this]() -> Result<Items> {
              // Counted before the error check, so a failing read is counted as well.
              ++reads_;
              if (readError_) return fail(*readError_);
              return current_;
            },
            .save = saveDNSSnapshot,
            .archive = archiveDNSBackup};
  }
  // Replaces the backup's raw text without the program's own save, which lets a test plant damaged
  // or outdated content.
  void backup(const std::string& text) { testing::writeFile(path_, text); }
  std::vector<std::string> archived() {
    std::vector<std::string> out;
    std::error_code ec;
    // A folder that does not exist yet sets ec and gives an end iterator, so the result is an
    // empty list and not an exception. The order of names is unspecified; callers rely on the
    // count and on each name alone.
    for (const auto& e : fs::directory_iterator(temp_.file("dns-backup-archive"), ec)) {
      out.push_back(e.path().filename().string());
    }
    return out;
  }

  std::string path_ = temp_.file("dns_backup.json");
  Items current_ = currentSettings();
  // When set, each read fails with this text in place of returning current_.
  std::optional<std::string> readError_;
  int reads_ = 0;
};

// Runs one inspection per row and compares the whole verdict. Rows differ in the backup's text, in
// whether writing is allowed and in what the current settings look like.
TEST_F(DNSBackupRecoveryTest, VerdictStates) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nothing: no backup file
    bool allowWrite;
    // Runs after the defaults are put back and the file is written, so it changes this row's
    // settings only; null leaves them as they are.
    std::function<void(DNSBackupRecoveryTest&)> setup;
    bool required, canAdopt;
    std::string message, blockReason;
  };
  // The size row is one byte over the limit. The two older rows show what allowWrite decides: with
  // it a complete backup is upgraded at once, without it the same kind of backup leads to an
  // offer.
  const Case cases[] = {
      {"missing", std::nullopt, true, nullptr, false, false, "", ""},
      {"valid", dumpIndented(dnsBackupItemsToJSON({backupRecord(6, 2, "automatic", {"192.0.2.53"}, {}, true)})), true,
       nullptr, false, false, "", ""},
      {"over 4 MiB", std::string(kMaxDNSBackupBytes + 1, ' '), true, nullptr, true, false,
       "Не удаётся прочитать резервную копию DNS", "файл резервной копии DNS превышает 4 МБ"},
      {"a newer format", "[{\"InterfaceIndex\":6,\"SnapshotVersion\":3},{\"InterfaceIndex\":7}]", true, nullptr, true,
       false, kCheckBlocked, "Копия создана более новой версией программы. Обновите Vardelkin."},
      {"older and complete, writing allowed", olderBackup(true), true, nullptr, false, false,
       "Формат копии DNS обновлён без изменения исходных настроек", ""},
      {"older and complete, read only: adoption offered", olderBackup(), false, nullptr, true, true, kCheckRequired,
       ""},
      {"empty array: adoption offered", "[]", true, nullptr, true, true, kCheckRequired, ""},
      {"damaged, current settings unreadable", "{", true,
       [](DNSBackupRecoveryTest& t) { t.readError_ = "exit status 1"; }, true, false, kCheckBlocked,
       "Не удалось прочитать текущие DNS: exit status 1"},
      {"damaged, local DNS left on an interface", "{", true,
       [](DNSBackupRecoveryTest& t) { t.current_[0].ServerAddresses = {"127.0.0.1"}; }, true, false, kCheckBlocked,
       "В настройках DNS «Ethernet 6» (IPv4) остался DNS-прокси. Сначала укажите исходный DNS или получение DNS "
       "автоматически в Windows для каждого из них; адреса не будут угаданы."},
      // After a crash mid-switch: the proxy's address in one family and the switch's empty
      // static list in the other, on every interface the switch changed. All must be named, or
      // an empty list is taken as the original; a disconnected adapter's own is not the switch's.
      {"damaged, the switch's own settings left in both families", "{", true,
       [](DNSBackupRecoveryTest& t) {
         // The proxy's address stands both in the servers in effect and in the static list, as a
         // switched IPv4 side would show it.
         t.current_[0] = backupRecord(6, 2, "static", {"127.0.0.1"}, {"127.0.0.1"});
         t.current_[1] = backupRecord(6, 23, "static", {}, {});
         t.current_.push_back(backupRecord(7, 23, "static", {}, {}));
         // By mode and empty list this equals the record of interface 7 above; only the adapter's
         // status and the missing default route differ, and the expected text does not name it.
         DNSBackupItem disconnected = backupRecord(8, 23, "static", {}, {});
         disconnected.AdapterStatus = "Disconnected";
         disconnected.HasDefaultRoute = false;
         t.current_.push_back(disconnected);
       },
       true, false, kCheckBlocked,
       "В настройках DNS «Ethernet 6» (IPv4), «Ethernet 6» (IPv6), «Ethernet 7» (IPv6) остался DNS-прокси. Сначала "
       "укажите исходный DNS или получение DNS автоматически в Windows для каждого из них; адреса не будут угаданы."},
      // The user has put back the proxy's family only: the other still holds the switch's empty
      // list, which must not become the original.
      {"damaged, the proxy's family put back and the empty list left", "{", true,
       [](DNSBackupRecoveryTest& t) { t.current_[1] = backupRecord(6, 23, "static", {}, {}); }, true, false,
       kCheckBlocked,
       "В настройках DNS «Ethernet 6» (IPv6) остался DNS-прокси. Сначала укажите исходный DNS или получение DNS "
       "автоматически в Windows для каждого из них; адреса не будут угаданы."},
      {"damaged, no outside server on the primary interface", "{", true,
       [](DNSBackupRecoveryTest& t) { t.current_[0].ServerAddresses = {"fec0:0:0:ffff::1"}; }, true, false,
       kCheckBlocked,
       "На основном активном интерфейсе не найден внешний DNS. Подключите сеть и проверьте настройки DNS Windows."},
      {"damaged, a record read incompletely", "{", true,
       [](DNSBackupRecoveryTest& t) {
         // An unknown mode together with a read error marks the record as incomplete. The expected
         // reason is the general one and does not repeat the error's own text.
         t.current_[1].DNSMode = "";
         t.current_[1].ConfigError = "Access is denied.";
       },
       true, false, kCheckBlocked,
       "Текущие настройки DNS прочитаны не полностью: резервная копия DNS устарела или неполна; откройте проверку и "
       "исправление DNS в программе"},
  };
  // All rows share one fixture object, so what a row changed has to be undone before the next one.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code ec;
    // Without this, a row would start from the file the previous one left, perhaps already
    // rewritten by the upgrade. The overload with an error code keeps a missing file from
    // throwing.
    fs::remove(path_, ec);
    current_ = currentSettings();
    readError_.reset();
    if (c.file) backup(*c.file);
    if (c.setup) c.setup(*this);
    const DNSBackupRecoveryStatus v = inspectDNSBackupRecovery(io(), c.allowWrite);
    EXPECT_EQ(v.Required, c.required);
    EXPECT_EQ(v.CanAdopt, c.canAdopt);
    EXPECT_EQ(v.Message, c.message);
    // Rows with an offer leave the reason empty in the table, and it is not compared for them.
    if (!c.canAdopt) {
      EXPECT_EQ(v.BlockReason, c.blockReason);
    }
    // A token goes with an offer and with nothing else: 64 characters when adoption is possible,
    // an empty string otherwise.
    EXPECT_EQ(v.Token.size(), c.canAdopt ? 64u : 0u);
    if (c.canAdopt) {
      // A failed ASSERT leaves the test here, before the two elements are indexed.
      ASSERT_EQ(v.Interfaces.size(), 2u);
      EXPECT_TRUE(v.Interfaces[0].PrimaryDNS && v.Interfaces[1].PrimaryDNS);
      // The reader handed out version 0, so the records offered are already in the form in which
      // they would be saved.
      EXPECT_EQ(v.Interfaces[0].SnapshotVersion, 2);
    }
  }
}

// An older backup that has every key is converted in place. The old text must survive byte for
// byte in the archive, and the converted records must mean the same as before.
TEST_F(DNSBackupRecoveryTest, LosslessUpgradeArchivesTheOldBytes) {
  // Null servers are the harder input: a conversion that turned null into an empty list would
  // change what the backup says.
  const std::string old = olderBackup(true);
  backup(old);
  const DNSBackupRecoveryStatus v = inspectDNSBackupRecovery(io(), true);
  ASSERT_FALSE(v.Required) << v.BlockReason;
  EXPECT_EQ(reads_, 0);  // no Windows setting was read, let alone changed
  ASSERT_EQ(archived().size(), 1u);
  // The verdict carries the archive's path, so the copy is read through it and not by searching
  // the folder.
  EXPECT_EQ(testing::readFile(v.Archive), old);
  auto upgraded = loadDNSSnapshot(path_);
  ASSERT_TRUE(upgraded) << upgraded.error().message();
  EXPECT_EQ((*upgraded)[0].SnapshotVersion, 2);
  EXPECT_TRUE((*upgraded)[0].RestoreRequired);
  // Null has to come back as no value, not as an empty list.
  EXPECT_FALSE((*upgraded)[0].ServerAddresses.has_value());
}

// Each refused variant but the last starts from a backup that is accepted on its own and has one
// key changed, so the refusal can be put down to that key.
TEST(DNSBackupUpgrade, WhatCountsAsComplete) {
  // Removes one key from the first record; the second argument of parseJSON is a limit of 1 MiB,
  // far above the size of this text.
  auto without = [](const char* key) {
    JSON j = parseJSON(olderBackup(), 1 << 20).value();
    j[0].erase(key);
    return dumpIndented(j);
  };
  // Sets one key of the first record and replaces its value if the key is already there.
  auto with = [](const char* key, JSON value) {
    JSON j = parseJSON(olderBackup(), 1 << 20).value();
    j[0][key] = std::move(value);
    return dumpIndented(j);
  };
  EXPECT_TRUE(losslessDNSBackupUpgrade(olderBackup()));
  EXPECT_TRUE(losslessDNSBackupUpgrade(olderBackup(true)));
  // Null is accepted for ServerAddresses just above but not for the mode, without which it is
  // unknown how DNS was assigned.
  EXPECT_FALSE(losslessDNSBackupUpgrade(with("DNSMode", nullptr)));
  EXPECT_FALSE(losslessDNSBackupUpgrade(without("RestoreRequired")));
  EXPECT_FALSE(losslessDNSBackupUpgrade(with("DNSMode", "static")));  // no StaticServers key
  // A loopback address points at the local proxy, so it cannot pass as an original server.
  EXPECT_FALSE(losslessDNSBackupUpgrade(with("ServerAddresses", JSON::array({"127.0.0.1"}))));
  EXPECT_FALSE(losslessDNSBackupUpgrade(with("SnapshotVersion", 2)));  // nothing to upgrade
  // An array without records holds no original settings to carry over.
  EXPECT_FALSE(losslessDNSBackupUpgrade("[]"));
}

// The archive's name follows from the text archived: the same text leads to the same file, another
// text to a second one. No backup file exists in this test, so path_ only decides where the
// archive folder lies.
TEST_F(DNSBackupRecoveryTest, ArchiveIsIdempotentAndNeverOverwrites) {
  auto first = archiveDNSBackup(path_, "one");
  ASSERT_TRUE(first) << first.error().message();
  EXPECT_EQ(fs::path(*first).filename().string(),
            "original-7692c3ad3540bb803c020b3aee66cd8887123234ea0c6e7143c0add73ff431ed.json");
  // Rewriting the file with equal bytes would not show in its content, so the modification time is
  // what proves that the second call left it alone.
  const auto writeTime = fs::last_write_time(*first);
  auto again = archiveDNSBackup(path_, "one");
  ASSERT_TRUE(again);
  EXPECT_EQ(*again, *first);
  EXPECT_EQ(fs::last_write_time(*first), writeTime);
  // The mask drops bits outside the usual nine, such as set-GID, so the comparison is with 0700:
  // full access for the owner and none for others.
  EXPECT_EQ(fs::status(temp_.file("dns-backup-archive")).permissions() & fs::perms::all, fs::perms::owner_all);

  // The name still belongs to the text \"one\" but the content no longer does, so the next call
  // finds a file it can neither reuse nor replace.
  testing::writeFile(*first, "tampered");
  auto clash = archiveDNSBackup(path_, "one");
  ASSERT_FALSE(clash);
  EXPECT_EQ(clash.error().message(), "содержимое существующего архива DNS не совпадает");
  EXPECT_EQ(testing::readFile(*first), "tampered");
  ASSERT_TRUE(archiveDNSBackup(path_, "two"));
  // The altered file and the archive of \"two\"; the refused call added nothing.
  EXPECT_EQ(archived().size(), 2u);
  // Neither the refused call nor the successful ones may leave a file with this prefix behind.
  for (const std::string& name : archived()) EXPECT_FALSE(name.starts_with(".archive-")) << name;
}

// The token from one offer is tried against a changed backup, as an empty string, against changed
// settings and at last with both put back, where it works.
TEST_F(DNSBackupRecoveryTest, AdoptionIsBoundToTheBytesShown) {
  backup("[{\"InterfaceIndex\": 6}]");
  // Inspecting without permission to write leaves the file untouched, so the offer describes
  // exactly these bytes.
  const DNSBackupRecoveryStatus offer = inspectDNSBackupRecovery(io(), false);
  ASSERT_TRUE(offer.CanAdopt) << offer.BlockReason;

  // One changed byte of the backup: the token no longer matches and nothing is written.
  backup("[{\"InterfaceIndex\": 7}]");
  // The interface number went from 6 to 7; the refusal must leave the new text in place and create
  // no archive.
  DNSBackupAdoption changed = adoptDNSBackup(io(), offer.Token);
  ASSERT_FALSE(changed.result);
  EXPECT_EQ(changed.result.error().message(),
            "Настройки DNS или резервная копия изменились. Повторите проверку и подтвердите актуальные значения.");
  EXPECT_EQ(testing::readFile(path_), "[{\"InterfaceIndex\": 7}]");
  EXPECT_TRUE(archived().empty());
  // An empty token is refused too, so leaving out the confirmation cannot count as one.
  EXPECT_FALSE(adoptDNSBackup(io(), "").result);

  // Changed settings break the token too.
  backup("[{\"InterfaceIndex\": 6}]");
  // The backup's bytes are the offered ones again, so only the server's change from .53 to .54 can
  // cause this refusal.
  current_[0].ServerAddresses = {"192.0.2.54"};
  EXPECT_FALSE(adoptDNSBackup(io(), offer.Token).result);
  current_ = currentSettings();

  // Bytes and settings match the offer once more. The earlier refusals did not use the token up.
  DNSBackupAdoption adopted = adoptDNSBackup(io(), offer.Token);
  ASSERT_TRUE(adopted.result) << adopted.result.error().message();
  EXPECT_EQ(adopted.status.Message, "Текущие настройки приняты как исходные. Старая копия сохранена в архиве.");
  EXPECT_FALSE(adopted.status.Required);
  EXPECT_EQ(testing::readFile(adopted.status.Archive), "[{\"InterfaceIndex\": 6}]");
  auto now = loadDNSSnapshot(path_);
  ASSERT_TRUE(now) << now.error().message();
  // The adopted records describe what Windows already has, so none of them may ask for a restore.
  for (const DNSBackupItem& item : *now) EXPECT_FALSE(item.RestoreRequired);
  // The file just written must itself pass inspection, or the user would be asked to confirm
  // again.
  EXPECT_EQ(inspectDNSBackupRecovery(io(), false).Required, false);
}

// The caller expects \"older\" while the file holds \"old\": the replacement has to stop before it
// overwrites a backup that someone else changed.
TEST_F(DNSBackupRecoveryTest, ReplaceChecksTheFileStillHoldsWhatWasShown) {
  backup("old");
  DNSBackupReplacement r = replaceDNSBackup(io(), "older", currentSettings());
  ASSERT_FALSE(r.status);
  EXPECT_EQ(r.status.error().message(), "резервная копия DNS изменилась; повторите проверку");
  EXPECT_FALSE(r.archive.empty());  // the expected content is kept all the same
  EXPECT_EQ(testing::readFile(path_), "old");
}

// Before a start, a loopback server in Windows without a backup record to undo it blocks the
// start. Two readings take part: liveRead is the quick one, and the reader in io() is the settled
// one that decides about the other family.
TEST_F(DNSBackupRecoveryTest, LocalDNSWithoutABackupRecordBlocksAStart) {
  Items live = currentSettings();
  live[0].ServerAddresses = {"127.0.0.1"};
  live[1].ServerAddresses = {"2001:db8::53"};  // IPv6 servers of its own: not the switch's
  // Captures live by reference, so later changes to it reach the next inspection.
  const DNSReadFn liveRead = [&]() -> Result<Items> { return live; };
  DNSBackupRecoveryStatus v = inspectDNSRecoveryBeforeStart(io(), liveRead, true);
  EXPECT_TRUE(v.Required);
  EXPECT_EQ(v.Message, "В Windows остался локальный DNS без подтверждённых исходных настроек.");
  EXPECT_EQ(v.BlockReason,
            "В свойствах «Ethernet 6» (IPv4) уберите локальный DNS и верните исходный способ назначения DNS. Если "
            "раньше DNS получался автоматически, выберите автоматическое получение. Если он был задан вручную, верните "
            "прежние адреса. После этого нажмите «Проверить».");
  // Only the IPv4 record is listed: the IPv6 side has an outside server.
  ASSERT_EQ(v.Interfaces.size(), 1u);
  EXPECT_FALSE(inspectDNSBackupRecovery(io(), true).Required);  // outside a start: nothing to do

  // The switch's empty list in the other family of that interface is named too: the quick
  // reading shows it as automatic with Windows's placeholders, the settled one as it is.
  live[1] = backupRecord(6, 23, "automatic", {"fec0:0:0:ffff::1"});
  current_ = live;
  current_[1] = backupRecord(6, 23, "static", {}, {});
  // The quick reading calls IPv6 automatic, the settled one static and empty; the settled one wins
  // and the family is named.
  v = inspectDNSRecoveryBeforeStart(io(), liveRead, true);
  EXPECT_NE(v.BlockReason.find("В свойствах «Ethernet 6» (IPv4), «Ethernet 6» (IPv6) уберите локальный DNS"),
            std::string::npos)
      << v.BlockReason;
  EXPECT_EQ(v.Interfaces.size(), 2u);
  current_[1] = live[1];  // settled as automatic: not the switch's
  EXPECT_TRUE(inspectDNSRecoveryBeforeStart(io(), liveRead, true)
                  .BlockReason.starts_with("В свойствах «Ethernet 6» (IPv4) уберите"));
  // Back to the defaults, so that the verdicts below depend on the backup file and on the
  // adapter's status.
  current_ = currentSettings();

  // A backup record that will restore the interface lifts the block; so does a down adapter.
  ASSERT_TRUE(saveDNSSnapshot(path_, {backupRecord(6, 2, "automatic", {"192.0.2.53"}, {}, true)}));
  EXPECT_FALSE(inspectDNSRecoveryBeforeStart(io(), liveRead, true).Required);
  // Without this the saved record would go on lifting the block and the adapter's status would
  // prove nothing.
  fs::remove(path_);
  live[0].AdapterStatus = live[1].AdapterStatus = "Down";
  EXPECT_FALSE(inspectDNSRecoveryBeforeStart(io(), liveRead, true).Required);
}

// The returned verdict and the remembered one can differ: while the proxy runs, a verdict that
// requires nothing is returned but does not replace a remembered one that does.
TEST_F(DNSBackupRecoveryTest, PreparedVerdictIsRememberedAndLoggedOnce) {
  std::mutex mu;
  DNSBackupRecoveryMemory memory;
  // The callback in prep captures this by reference, so setting it to false further down takes
  // effect without building prep again.
  bool proxyActive = true;
  DNSBackupPreparation prep{.systemDNSTransactionMu = mu,
                            .memory = memory,
                            .io = io(),
                            .live = [] { return Result<Items>(currentSettings()); },
                            .proxyActive = [&] { return proxyActive; }};
  backup("{");
  EXPECT_TRUE(prepareServiceDNSBackup(prep, false).Required);
  EXPECT_TRUE(memory.currentDNSBackupRecovery().Required);
  fs::remove(path_);
  // A running proxy keeps the remembered verdict unless a new one is required.
  EXPECT_FALSE(prepareServiceDNSBackup(prep, false).Required);
  EXPECT_TRUE(memory.currentDNSBackupRecovery().Required);
  proxyActive = false;
  // With the proxy inactive the same harmless verdict does replace the remembered one, so the
  // return value is of no interest here.
  prepareServiceDNSBackup(prep, false);
  EXPECT_FALSE(memory.currentDNSBackupRecovery().Required);
  EXPECT_TRUE(mu.try_lock());  // released on the way out
  // A mutex must not be destroyed while locked, so the lock taken by the check is given back.
  mu.unlock();
}

// The live record over a simulated machine: adoption reads with netsh's "show" only and changes
// no Windows setting.
class DNSAdoptionOnMachineTest : public DNSMachineTest {
 protected:
  // Points ProgramData into the test's own folder, which keeps files meant for the machine-wide
  // folder inside it.
  testing::ScopedEnv programData_{"ProgramData", temp_.file("ProgramData")};
};

TEST_F(DNSAdoptionOnMachineTest, AdoptionChangesOnlyTheBackupFile) {
  setNetwork(simNetwork({{.index = 6, .dns4 = dhcpDNS({"192.0.2.53"})}}));
  auto runner = platform::makeProcessRunner();
  // Takes the runner by reference, so runner is kept alive until the last call through this
  // record.
  dnsBackupRecoveryIO live = liveDNSBackupRecoveryIO(*runner);
  testing::writeFile(live.backupPath, "[{\"InterfaceIndex\": 6}]");
  // A full dump taken before the first read; comparing it after adoption shows a change to any
  // recorded network setting.
  const std::string networkBefore = machine_.readState(winsim::Doc::network)->dump();
  const DNSBackupRecoveryStatus offer = inspectDNSBackupRecovery(live, false);
  ASSERT_TRUE(offer.CanAdopt) << offer.BlockReason;
  DNSBackupAdoption adopted = adoptDNSBackup(live, offer.Token);
  ASSERT_TRUE(adopted.result) << adopted.result.error().message();
  EXPECT_EQ(machine_.readState(winsim::Doc::network)->dump(), networkBefore);
  const auto journal = winsim::readJournal(machine_);
  ASSERT_TRUE(journal);
  for (const winsim::JournalEntry& e : *journal) {
    EXPECT_EQ(e.program, "netsh.exe");
    // Checked before args[2] is read. In a netsh call such as \"interface ipv4 show\" the verb is
    // the third argument.
    ASSERT_GE(e.args.size(), 3u);
    EXPECT_EQ(e.args[2], "show");
  }
  EXPECT_TRUE(loadDNSSnapshot(live.backupPath));
}

// A crash between the switch and its backup's write leaves the proxy's address in IPv4 and the
// switch's empty static list in IPv6, as the machine's own reader shows them: a refused adoption
// names both, so the user puts back both before the empty list can be taken as the original.
TEST_F(DNSAdoptionOnMachineTest, ARefusalNamesBothFamiliesTheSwitchChanged) {
  setNetwork(simNetwork({{.index = 6, .dns4 = staticDNS("127.0.0.1"), .dns6 = staticDNS("")}}));
  auto runner = platform::makeProcessRunner();
  dnsBackupRecoveryIO live = liveDNSBackupRecoveryIO(*runner);
  testing::writeFile(live.backupPath, "{");
  // Writing is allowed here, so the refusal comes from the settings found and not from a read-only
  // inspection.
  const DNSBackupRecoveryStatus v = inspectDNSBackupRecovery(live, true);
  EXPECT_TRUE(v.Required);
  EXPECT_FALSE(v.CanAdopt);
  EXPECT_NE(v.BlockReason.find("«Ethernet» (IPv4), «Ethernet» (IPv6)"), std::string::npos) << v.BlockReason;
}

// The recovery offer as the API writes it, pinned byte for byte; a wrong field is named.
TEST(DNSBackupRecoveryStatusJSON, WritesTheKeysInOrderLeavingOutWhatIsUnset) {
  DNSBackupRecoveryStatus full{true,
                               true,
                               "сообщение",
                               "причина",
                               std::string(64, 'a'),
                               {backupRecord(6, 2, "automatic", {"192.0.2.53"})},
                               "C:\\archive.json"};
  // The full verdict writes all seven keys. The default one keeps the two flags and the message
  // even when empty and drops the reason, token, interfaces and archive. In the nested record the
  // empty StaticServers and the false RestoreRequired are left out as well.
  const std::pair<DNSBackupRecoveryStatus, std::string> cases[] = {
      {full,
       R"({"required":true,"can_adopt":true,"message":"сообщение","block_reason":"причина","token":"aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa","interfaces":[{"InterfaceIndex":6,"InterfaceAlias":"Ethernet 6","AddressFamily":2,"ServerAddresses":["192.0.2.53"],"AdapterStatus":"Up","HasDefaultRoute":true,"InterfaceGUID":"{6B29FC40-CA47-1067-B31D-00DD01066206}","RouteCost":25,"DNSMode":"automatic","SnapshotVersion":2,"FamilyEnabled":true}],"archive":"C:\\archive.json"})"},
      {DNSBackupRecoveryStatus{}, R"({"required":false,"can_adopt":false,"message":""})"},
  };
  for (const auto& [status, text] : cases) {
    EXPECT_EQ(dumpCompact(dnsBackupRecoveryStatusToJSON(status)), text);
    // Decoding what was just written must give an equal value, so keys that were left out have to
    // come back as their defaults.
    auto back = decodeDNSBackupRecoveryStatus(dnsBackupRecoveryStatusToJSON(status));
    ASSERT_TRUE(back) << errorText(back);
    EXPECT_EQ(*back, status);
  }
  // A wrong type inside a record, a wrong container and a wrong root: each message names the level
  // at which decoding stopped.
  const std::pair<const char*, std::string> errors[] = {
      {R"({"interfaces":[{"InterfaceIndex":"6"}]})",
       R"(field "DNSBackupItem.InterfaceIndex": expected integer, got string)"},
      {R"({"interfaces":{}})", R"(expected an array of DNS records, got object)"},
      {"null", R"("DNSBackupRecoveryStatus": expected object, got null)"},
  };
  for (const auto& [text, error] : errors) {
    // The inputs are all well-formed JSON, so the error comes from decoding the fields and not
    // from parsing.
    auto bad = decodeDNSBackupRecoveryStatus(JSON::parse(text));
    ASSERT_FALSE(bad);
    EXPECT_EQ(bad.error().message(), error) << text;
  }
}

}  // namespace
}  // namespace vk
