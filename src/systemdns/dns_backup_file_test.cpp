/*
 * Checks how a list of DNS records becomes file text, how that text is read back and when it is
 * refused. The rule tests work in memory: they take the accepted list from valid(), or a literal
 * text, pass it through decodeDNSSnapshot and compare the outcome with an expected message. The
 * fixture tests follow a real file through saving, strict and lenient reading and removal, and
 * make one replace fail half-way. Since error wording is compared too, a message changed in the
 * reader has to change here as well.
 */
#include "systemdns/dns_backup_file.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "base/json.h"
#include "base/text.h"
#include "support/machine_fixture.h"
#include "support/temp_dir.h"
#include "systemdns/dns_backup_item_json.h"
#include "systemdns/dns_backup_test_records.h"

namespace vk {
namespace {

using Items = std::vector<DNSBackupItem>;

const char* const outdated =
    "резервная копия DNS устарела или неполна; откройте проверку и исправление DNS в программе";
const char* const badInterface = "неверный или повторяющийся интерфейс в резервной копии DNS";
const char* const unknownMode = "неизвестный режим в резервной копии DNS";
const char* const localInRestore =
    "в копии для восстановления сохранён локальный DNS или недоступное семейство адресов";
const char* const modeVersusStatics = "режим DNS противоречит сохранённым статическим адресам";

// Cases change these records by position, so the order matters. Records 0 and 1 share interface 6
// and differ in family (2 and 23), which shows that a repeated index alone is accepted; records 0
// and 2 share family 2 on different interfaces.
Items valid() {
  return {backupRecord(6, 2, "static", {"192.0.2.1", "192.0.2.2"}, {"192.0.2.1", "192.0.2.2"}, true),
          backupRecord(6, 23, "automatic", {"fec0:0:0:ffff::1"}, {}, true), backupRecord(9, 2, "unavailable", {})};
}

TEST(DNSBackupFile, EveryStrictRuleHasItsFixture) {
  struct Case {
    const char* name;
    std::function<void(Items&)> change;
    std::string error;  // empty: accepted
  };
  const Case cases[] = {
      {"as written", [](Items&) {}, ""},
      {"no version (an older program)", [](Items& i) { i[1].SnapshotVersion = 0; }, outdated},
      {"a newer version", [](Items& i) { i[0].SnapshotVersion = 3; }, outdated},
      {"no GUID", [](Items& i) { i[2].InterfaceGUID = ""; }, outdated},
      {"no mode", [](Items& i) { i[2].DNSMode = ""; }, outdated},
      {"index 0", [](Items& i) { i[0].InterfaceIndex = 0; }, badInterface},
      {"family 0", [](Items& i) { i[2].AddressFamily = 0; }, badInterface},
      {"same GUID in other letter case, same family",
       [](Items& i) {
         // The GUID differs from record 0 at most in letter case and both families are 2, while
         // index 44 differs from 6. The refusal can therefore come only from the GUID and family,
         // not from the index.
         i[2].InterfaceGUID = toLower(i[0].InterfaceGUID);
         i[2].InterfaceIndex = 44;
       },
       badInterface},
      {"a read error kept", [](Items& i) { i[2].ConfigError = "Access is denied."; }, badInterface},
      {"unknown mode", [](Items& i) { i[2].DNSMode = "dhcp"; }, unknownMode},
      {"restore record with 127.0.0.1", [](Items& i) { i[0].ServerAddresses->push_back("127.0.0.1"); }, localInRestore},
      {"restore record with ::1%1 as a static server",
       [](Items& i) {
         // The mode changes together with the list: left automatic, the record would also break
         // the rule on modes and static servers, and the expected text would depend on which rule
         // ran first.
         i[1].DNSMode = "static";
         i[1].StaticServers = {"::1%1"};
       },
       localInRestore},
      {"restore record of an unavailable family", [](Items& i) { i[2].RestoreRequired = true; }, localInRestore},
      {"the same local record without a restore mark",
       [](Items& i) {
         // The address is the one refused above; only the cleared mark makes the list acceptable.
         i[0].RestoreRequired = false;
         i[0].ServerAddresses->push_back("127.0.0.1");
       },
       ""},
      {"static IPv4 holding an IPv6 server", [](Items& i) { i[0].StaticServers.push_back("2001:db8::1"); },
       "неизвестный адрес DNS \"2001:db8::1\" в конфигурации интерфейса"},
      {"automatic with static servers", [](Items& i) { i[1].StaticServers = {"2001:db8::1"}; }, modeVersusStatics},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Items items = valid();
    c.change(items);
    // Going through JSON text tests the file form as well: a SnapshotVersion or AddressFamily of 0
    // is left out when written, so those cases reach the reader as records without the key.
    auto got = decodeDNSSnapshot(dumpIndented(dnsBackupItemsToJSON(items)));
    if (c.error.empty()) {
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(got->size(), items.size());
    } else {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().message(), c.error);
    }
  }
}

TEST(DNSBackupFile, EmptyAndDamagedFiles) {
  for (const char* text : {"[]", "null", " null "}) {
    auto got = decodeDNSSnapshot(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().message(), "резервная копия DNS пуста");
  }
  for (const char* text : {"not json", "{\"InterfaceIndex\": 6}", "[{\"InterfaceIndex\": \"6\"}]", ""}) {
    auto got = decodeDNSSnapshot(text);
    ASSERT_FALSE(got) << text;
    EXPECT_TRUE(got.error().message().starts_with("резервная копия DNS повреждена: ")) << got.error().message();
    // Something must follow the fixed prefix, namely the reason from the parser or the record
    // decoder.
    EXPECT_GT(got.error().message().size(), std::string("резервная копия DNS повреждена: ").size());
  }
  // Unknown keys are ignored.
  JSON j = dnsBackupItemsToJSON(valid());
  j[0]["Future"] = 1;
  EXPECT_TRUE(decodeDNSSnapshot(dumpIndented(j)));
}

class DNSBackupFileTest : public winsim::MachineTest {};

TEST_F(DNSBackupFileTest, WrittenReadAndRemoved) {
  const std::string path = temp_.file("vk/dns_backup.json");
  EXPECT_FALSE(dnsSnapshotExistsAt(path));
  EXPECT_EQ(loadDNSSnapshot(path).value().size(), 0u);  // missing: nothing to restore
  EXPECT_TRUE(readDNSBackupAt(path).empty());

  ASSERT_TRUE(saveDNSSnapshot(path, valid()));
  EXPECT_TRUE(dnsSnapshotExistsAt(path));
  const std::string text = testing::readFile(path);
  EXPECT_TRUE(text.starts_with("[\n  {\n    \"InterfaceIndex\": 6,"));
  EXPECT_TRUE(text.ends_with("]"));
  EXPECT_EQ(text.find("\"link\""), std::string::npos);
  auto loaded = loadDNSSnapshot(path);
  ASSERT_TRUE(loaded) << loaded.error().message();
  // Comparing the JSON leaves out the link identity, which is not written and so cannot survive
  // the round trip.
  EXPECT_EQ(dumpCompact(dnsBackupItemsToJSON(*loaded)), dumpCompact(dnsBackupItemsToJSON(valid())));

  // A file the strict reader refuses still tells which interfaces were involved.
  testing::writeFile(path, "[{\"InterfaceIndex\": 6, \"InterfaceAlias\": \"Ethernet\", \"ServerAddresses\": null}]");
  EXPECT_FALSE(loadDNSSnapshot(path));
  ASSERT_EQ(readDNSBackupAt(path).size(), 1u);
  EXPECT_EQ(readDNSBackupAt(path)[0].InterfaceAlias, "Ethernet");

  ASSERT_TRUE(removeDNSSnapshot(path));
  EXPECT_FALSE(dnsSnapshotExistsAt(path));
  EXPECT_TRUE(removeDNSSnapshot(path));  // already gone
}

TEST_F(DNSBackupFileTest, FailedReplaceKeepsTheOldFileAndNoTemporary) {
  const std::string path = temp_.file("dns_backup.json");
  ASSERT_TRUE(saveDNSSnapshot(path, valid()));
  const std::string before = testing::readFile(path);
  openMachine();
  // The fault is set up after the first save, which has to succeed to leave an old file behind.
  testing::writeFile(machineDir() + "/faults.json",
                     R"({"file_hooks": [{"path_suffix": "dns_backup.json", "op": "rename", "action": "fail"}]})");
  Items other = valid();
  // One record fewer, so a replace that went through would show as changed bytes.
  other.pop_back();
  EXPECT_FALSE(saveDNSSnapshot(path, other));
  EXPECT_EQ(testing::readFile(path), before);
  for (const auto& e : std::filesystem::directory_iterator(temp_.path())) {
    EXPECT_FALSE(e.path().filename().string().starts_with(".dns-backup-")) << e.path();
  }
}

TEST(DNSBackupFile, IdentityIsGUIDAndFamily) {
  DNSBackupItem item = backupRecord(6, 23, "automatic", {});
  EXPECT_EQ(dnsIdentity(item), "{6b29fc40-ca47-1067-b31d-00dd01066206}/23");
  // A new index, 17 instead of 6, must leave the identity as it was.
  item.InterfaceIndex = 17;
  EXPECT_EQ(dnsIdentity(item), "{6b29fc40-ca47-1067-b31d-00dd01066206}/23");
}

}  // namespace
}  // namespace vk
