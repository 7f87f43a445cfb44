/*
 * Checks the rules store against real files in a temporary folder: what a load makes of missing,
 * old, odd and broken files, the exact bytes a save writes, and which failures leave the file or
 * the state as it was. The load table calls loadDomainRulesState directly, while most of the other
 * tests build a store, run initializeDomainRules and then compare the snapshot with the file.
 * Failures are brought about by replacing the read or write function in the options. The last test
 * needs no file and checks the decoder's error texts.
 */
#include "domainrules/rules_store.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "core/file_bytes.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

using vk::testing::fileExists;
using vk::testing::readFile;
using vk::testing::writeFile;

// Supplies the options of a store that works in the temporary folder. The log function and the
// clock point into the fixture, so a store must not outlive it.
class RulesStoreTest : public ::testing::Test {
 protected:
  DomainRulesStoreOptions options() {
    // readFile and writeFile stay empty, so a store uses the real file functions unless a test
    // replaces them.
    DomainRulesStoreOptions o;
    o.path = path();
    o.log = [this](const std::string& line) { logLines.push_back(line); };
    o.clock = &clock;
    return o;
  }
  std::string path() const { return temp.file("domain_rules_state.json"); }
  VeskConfig configWithRules(std::vector<std::string> rules) {
    VeskConfig c;
    c.DomainSuffixes = std::move(rules);
    return c;
  }
  std::vector<std::string> asideFiles() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(temp.path())) {
      const std::string name = e.path().filename().string();
      // The same prefix that asideName puts before its time stamp; the two have to change
      // together.
      if (name.starts_with("domain_rules_state.json.unreadable-")) out.push_back(e.path().string());
    }
    return out;
  }

  vk::testing::TempDir temp;
  vk::testing::FakeClock clock;
  std::vector<std::string> logLines;
};

TEST_F(RulesStoreTest, LoadTable) {
  // One case below sends the seed through minimizeDomainRules and expects it back unchanged, so
  // the seed itself has to be minimal already.
  const auto seed = seedCommonDomainRules();
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nullopt: no file
    std::vector<std::string> personal;
    std::vector<std::string> common;
    std::string commonVersion;
    std::string installationID;
    // The number straight after the load, before a save turns it into 1.
    std::int64_t schema;
  };
  // The cases that expect a.example and b.example are those where the record was not used and the
  // configuration stepped in. In the schema 2 case "Z.example" and "z.example" fold into one rule,
  // "bad rule" is dropped, and x.c.example goes because c.example covers it. The byte-order mark
  // case has no common rules but does have a version, so it gets no seed.
  const std::vector<Case> cases = {
      {"no file: template, effective list as personal, seed as common",
       std::nullopt,
       {"a.example", "b.example"},
       seed,
       "builtin-2026-07-24",
       "",
       1},
      {"schema 0 counts as no file",
       R"({"schema_version":0,"installation_id":"lost","personal_rules":["z.example"]})",
       {"a.example", "b.example"},
       seed,
       "builtin-2026-07-24",
       "",
       1},
      {"schema 2 kept as read",
       R"({"schema_version":2,"installation_id":"id-2","personal_rules":["Z.example","bad rule","z.example"],"common_rules":["c.example","x.c.example"],"common_version":"v7"})",
       {"z.example"},
       {"c.example"},
       "v7",
       "id-2",
       2},
      {"empty common without version gets the seed",
       R"({"schema_version":1,"personal_rules":[],"common_rules":[]})",
       {},
       seed,
       "builtin-2026-07-24",
       "",
       1},
      {"empty common with a version stays empty",
       R"({"schema_version":1,"common_rules":[],"common_version":" v3 "})",
       {},
       {},
       " v3 ",
       "",
       1},
      {"a byte-order mark is skipped",
       "\xEF\xBB\xBF{\"schema_version\":1,\"installation_id\":\"id-bom\",\"common_version\":\"v1\"}",
       {},
       {},
       "v1",
       "id-bom",
       1},
      {"a wrong type discards the whole record",
       R"({"schema_version":1,"installation_id":5})",
       {"a.example", "b.example"},
       seed,
       "builtin-2026-07-24",
       "",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears the file of the case before, so that a case without a file really finds none;
    // removing a missing file is no error.
    std::filesystem::remove(path());
    if (c.file) writeFile(path(), *c.file);
    // Upper case and reverse order on purpose: a.example before b.example in the result shows that
    // the configured list was normalised.
    const auto loaded = loadDomainRulesState(configWithRules({"B.example", "a.example"}), path(),
                                             [](const std::string& p) { return readFileBytesIfExists(p); });
    EXPECT_EQ(loaded.state.SchemaVersion, c.schema);
    EXPECT_EQ(loaded.state.PersonalRules, c.personal);
    EXPECT_EQ(loaded.state.CommonRules, c.common);
    EXPECT_EQ(loaded.state.CommonVersion, c.commonVersion);
    EXPECT_EQ(loaded.state.InstallationID, c.installationID);
  }
}

TEST_F(RulesStoreTest, NoFileIsWrittenAtOnce) {
  DomainRulesStore store(options());
  const VeskConfig out = store.initializeDomainRules(configWithRules({"Mail.Example.org", "example.org"}));
  // Lower-cased and sorted, yet mail.example.org stays beside example.org: the personal list is
  // not minimised as the common one is.
  EXPECT_EQ(out.PersonalDomainSuffixes, (std::vector<std::string>{"example.org", "mail.example.org"}));
  EXPECT_EQ(out.CommonDomainSuffixes, seedCommonDomainRules());
  const std::string bytes = readFile(path());
  // The text ends in CR LF, although the lines inside it end in a bare LF.
  ASSERT_TRUE(bytes.ends_with("}\r\n"));
  auto back = decodeDomainRulesState(bytes);
  ASSERT_TRUE(back);
  // Holds because the save canonicalises the state in memory first and then encodes that same
  // state.
  EXPECT_EQ(*back, store.domainRulesStateSnapshot());
}

TEST_F(RulesStoreTest, SavedBytesKeepKeyOrderAndOmitEmptyFields) {
  DomainRulesState s = domainRulesStateTemplate();
  // Empty lists are written as [], while an empty identifier, a zero revision and a false flag
  // leave their keys out.
  EXPECT_EQ(
      encodeDomainRulesState(s),
      "{\n  \"schema_version\": 1,\n  \"personal_rules\": [],\n  \"common_rules\": [],\n"
      "  \"common_version\": \"builtin-2026-07-24\",\n  \"common_updated_at\": \"2026-07-24T00:00:00+03:00\"\n}\r\n");
  s.InstallationID = "id";
  s.ProtectedSecret = "cHJvdA==";
  s.PersonalRules = {"a.example"};
  // The largest unsigned 64-bit value, 2^64 - 1, which a detour through a double would not keep
  // exactly.
  s.PersonalRevision = 18446744073709551615u;
  s.PersonalSyncPending = true;
  s.CommonRules = {"c.example"};
  s.LastSyncAt = "2026-01-02T03:04:05Z";
  s.LastSyncError = "ошибка";
  s.CommonAdminBlocked = true;
  s.CommonAdminLockedTo = "later";
  const std::string text = encodeDomainRulesState(s);
  EXPECT_EQ(text,
            "{\n  \"schema_version\": 1,\n  \"installation_id\": \"id\",\n  \"protected_secret\": \"cHJvdA==\",\n"
            "  \"personal_rules\": [\n    \"a.example\"\n  ],\n  \"personal_revision\": 18446744073709551615,\n"
            "  \"personal_sync_pending\": true,\n  \"common_rules\": [\n    \"c.example\"\n  ],\n"
            "  \"common_version\": \"builtin-2026-07-24\",\n  \"common_updated_at\": \"2026-07-24T00:00:00+03:00\",\n"
            "  \"last_sync_at\": \"2026-01-02T03:04:05Z\",\n  \"last_sync_error\": \"ошибка\",\n"
            "  \"common_admin_blocked\": true,\n  \"common_admin_locked_to\": \"later\"\n}\r\n");
  auto back = decodeDomainRulesState(text);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, s);
}

TEST_F(RulesStoreTest, UnreadableFileIsNeverWrittenOver) {
  // A valid record, so the replaced reader below is the sole reason it is not used.
  const std::string original = R"({"schema_version":1,"installation_id":"keep-me"})";
  writeFile(path(), original);
  DomainRulesStoreOptions o = options();
  o.readFile = [](const std::string&) -> Result<std::optional<std::string>> {
    return fail("The process cannot access the file because it is being used by another process.");
  };
  DomainRulesStore store(std::move(o));
  store.initializeDomainRules(configWithRules({"a.example"}));
  EXPECT_EQ(store.domainRulesStateSnapshot().InstallationID, "");
  // Refused by the ban in unreadFile_ before the write function is reached.
  EXPECT_FALSE(store.setPersonalDomainRules({"b.example"}));
  store.setDomainRulesSyncError(Error("offline"));
  // Three saves were attempted by now: at the start, for the new list and for the sync error.
  EXPECT_EQ(readFile(path()), original);
  // The one line comes from the start; refused saves add none.
  EXPECT_EQ(logLines.size(), 1u);
  EXPECT_TRUE(asideFiles().empty());
}

TEST_F(RulesStoreTest, UndecodableFileIsMovedAsideBeforeTheFreshWrite) {
  // Cut off after a comma, so it reads well but does not decode.
  const std::string broken = "{\"schema_version\":1,\"installation_id\":\"id\",";
  writeFile(path(), broken);
  DomainRulesStore store(options());
  store.initializeDomainRules(configWithRules({"a.example"}));
  const auto aside = asideFiles();
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(readFile(aside[0]), broken);
  ASSERT_EQ(logLines.size(), 1u);
  // The log line has to name the copy, so that the user can find it.
  EXPECT_NE(logLines[0].find(aside[0]), std::string::npos);
  auto saved = decodeDomainRulesState(readFile(path()));
  ASSERT_TRUE(saved);
  EXPECT_EQ(saved->PersonalRules, std::vector<std::string>{"a.example"});
}

TEST_F(RulesStoreTest, SetPersonalRulesCountsEveryStoreAndRollsBackAFailedWrite) {
  // Captured by reference in the writer, so the same store can first save and later fail.
  bool writerFails = false;
  DomainRulesStoreOptions o = options();
  o.writeFile = [&](const std::string& p, std::string_view bytes) -> Status {
    if (writerFails) return fail("disk full");
    writeFile(p, std::string(bytes));
    return {};
  };
  DomainRulesStore store(std::move(o));
  store.initializeDomainRules(configWithRules({"a.example"}));
  ASSERT_TRUE(store.setPersonalDomainRules({"a.example"}));  // unchanged list still counts
  DomainRulesState after = store.domainRulesStateSnapshot();
  EXPECT_EQ(after.PersonalRevision, 1u);
  EXPECT_TRUE(after.PersonalSyncPending);

  // Clears the pending flag, which setPersonalDomainRules sets. If it is still false after the
  // failed call below, the whole state was put back and not just the list.
  ASSERT_TRUE(store.update(
      [](DomainRulesState& s) -> Status {
        s.PersonalSyncPending = false;
        return {};
      },
      true));
  const std::string fileBefore = readFile(path());
  writerFails = true;
  const Status failed = store.setPersonalDomainRules({"Z.example", "y.example"});
  ASSERT_FALSE(failed);
  // The writer's own error reaches the caller unchanged.
  EXPECT_EQ(failed.error().message(), "disk full");
  const DomainRulesState now = store.domainRulesStateSnapshot();
  // Still 1: the failed call had raised it to 2 before the rollback.
  EXPECT_EQ(now.PersonalRevision, 1u);
  EXPECT_FALSE(now.PersonalSyncPending);
  EXPECT_EQ(now.PersonalRules, std::vector<std::string>{"a.example"});
  EXPECT_EQ(readFile(path()), fileBefore);

  // A failed save of the sync error keeps the text in memory.
  store.setDomainRulesSyncError(Error("offline"));
  EXPECT_EQ(store.domainRulesStateSnapshot().LastSyncError, "offline");
}

TEST(DomainRulesStateFile, AWrongFieldIsNamed) {
  // Each message gives the path of the field, and list items count from 0. Neither -1 nor 1.5 is
  // cut or wrapped into a revision.
  const std::pair<const char*, std::string> cases[] = {
      {R"({"personal_revision":-1})",
       R"(field "domain rules state.personal_revision": not an unsigned 64-bit integer)"},
      {R"({"personal_revision":1.5})",
       R"(field "domain rules state.personal_revision": not an unsigned 64-bit integer)"},
      {R"({"personal_rules":[1]})",
       R"(field "domain rules state.personal_rules": expected list of strings, item 0 is number)"},
      {R"({"schema_version":"1"})", R"(field "domain rules state.schema_version": expected integer, got string)"},
      {"null", R"("domain rules state": expected object, got null)"},
  };
  for (const auto& [text, error] : cases) {
    auto state = decodeDomainRulesState(text);
    ASSERT_FALSE(state) << text;
    EXPECT_EQ(state.error().message(), error) << text;
  }
  // Null in place of a field leaves its default, whereas null in place of the whole record is
  // refused above.
  auto zero = decodeDomainRulesState(R"({"personal_revision":0,"common_admin_blocked":null})");
  ASSERT_TRUE(zero) << errorText(zero);
  EXPECT_EQ(*zero, DomainRulesState{});
}

}  // namespace
}  // namespace vk
