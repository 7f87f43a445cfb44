// The retirement of the legacy SharedAccess policy, over a recording runner: which files it
// reads, imports and deletes, and what it reports. Built and run on both builds.
#include "systemdns/dns_conflict_policy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "base/ascii.h"
#include "base/encoding.h"
#include "base/text.h"
#include "core/app_paths.h"
#include "platform/crypto.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

using testing::fileExists;
using testing::readFile;
using testing::writeFile;

// Stands in for the process runner: it keeps each request in order and answers by program name. A
// program without an entry in outcomes succeeds with exit code 0, so a test only sets up the
// failures it needs.
class RecordingRunner final : public platform::ProcessRunner {
 public:
  platform::ProcessOutcome run(const platform::ProcessRequest& request) override {
    requests.push_back(request);
    if (auto it = outcomes.find(request.program); it != outcomes.end()) return it->second;
    return {.output = "", .exitCode = 0};
  }
  std::vector<std::string> programs() const {
    std::vector<std::string> out;
    for (const auto& r : requests) out.push_back(r.program);
    return out;
  }
  std::map<std::string, platform::ProcessOutcome> outcomes;
  std::vector<platform::ProcessRequest> requests;
};

// No real reg.exe sees this text; it only has to be non-empty and to have a known digest.
constexpr const char* kBackup = "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_LOCAL_MACHINE\\x]\r\n";

std::string digestOf(const std::string& text) { return hexEncode(platform::sha256(text)); }

// Gives the checksum in a form that matches only if the code trims it and ignores case. The tab
// has to be escaped because a raw control character is not allowed inside a JSON string.
std::string upperWithBlanks(const std::string& hex) {
  return "  " + asciiUpperCopy(hex) + " \\t";  // a tab, escaped inside the JSON text
}

// The digest is inserted as it stands, so it must already be valid inside a JSON string. The
// recorded backup path names a file other than the one the fixture writes, and the import is still
// expected to use the fixture's file.
std::string policyJSON(bool inForce, const std::string& sha) {
  return std::string("{\"disable_shared_access\": ") + (inForce ? "true" : "false") +
         ", \"created_at\": \"2024-03-01T10:00:00Z\", \"original_start_mode\": \"auto\", "
         "\"trigger_backup_path\": \"C:\\\\elsewhere.reg\", \"trigger_backup_sha256\": \"" +
         sha + "\"}";
}

class RetirementTest : public ::testing::Test {
 protected:
  // Starts from the live IO and replaces the ownership check, so that no real file owner matters,
  // and wraps the delete so that one path can refuse it. The lambdas read the fixture's fields
  // when they are called, so a test may change those between runs.
  DNSConflictPolicyRetirement retire() {
    DNSConflictPolicyRetirementIO io = liveDNSConflictPolicyRetirementIO(runner);
    io.ownedByAdministrators = [this](const std::string& path) -> Result<bool> {
      if (path == untrusted) return false;
      if (path == ownerUnknown) return fail("Access is denied.");
      return true;
    };
    // Copies the real delete before the member is overwritten. The wrapper captures this copy by
    // value; calling io.removeFile from inside it would call the wrapper itself again.
    const auto remove = io.removeFile;
    io.removeFile = [this, remove](const std::string& path) -> Status {
      if (path == undeletable)
        return fail("The process cannot access the file because it is being used by another process.");
      return remove(path);
    };
    return retireLegacyDNSConflictPolicy(io);
  }

  testing::TempDir dir;
  // The order of these members matters: they are initialised from top to bottom, and the two paths
  // below are worked out from ProgramData. Moved above this line, they would point into the
  // machine's real folder.
  testing::ScopedEnv programData{"ProgramData", dir.path()};
  const std::string policy = dnsConflictPolicyPath();
  const std::string backup = sharedAccessTriggerBackupPath();
  RecordingRunner runner;
  std::string untrusted, ownerUnknown, undeletable;
};

// These texts are compared in full, so rewording a message in the retirement means changing it
// here too.
constexpr const char* kManual = "SharedAccess возвращён к ручному запуску";
constexpr const char* kPolicyDeleted = "устаревшая политика отключения SharedAccess удалена";
constexpr const char* kRestored = "системные триггеры SharedAccess восстановлены из резервной копии";
constexpr const char* kBackupDeleted = "использованная резервная копия триггеров SharedAccess удалена";
constexpr const char* kChecksum = "резервная копия триггеров SharedAccess не прошла проверку контрольной суммы";

// Each row sets the files, the owners and the result of reg.exe, then gives the programs run, both
// lists in order and the files left behind.
TEST_F(RetirementTest, Lifecycle) {
  enum class Owner { trusted, backupUntrusted, policyUntrusted, unknown };
  struct Case {
    const char* name;
    // An absent value writes no file, while an empty string writes a file of zero length; for the
    // backup these are two separate cases.
    std::optional<std::string> policy;  // nullopt: no file
    std::optional<std::string> backup;
    Owner owner = Owner::trusted;
    std::optional<platform::ProcessOutcome> reg;  // nullopt: succeeds
    bool policyUndeletable = false;
    std::vector<std::string> programs;
    std::vector<std::string> actions;
    std::vector<std::string> errors;  // each a prefix of the error at its place
    // Looked at only for a file that the row wrote, so the value has no effect where that file is
    // absent.
    bool policyStays, backupStays;
  };
  const std::string sum = digestOf(kBackup);
  // The first six rows have no policy in force: no program runs, both lists are empty and the
  // files stay as they were. From "no backup" on the policy is in force, and sc.exe runs in each
  // row, even when the backup is refused or its import fails. An empty backup is passed over
  // without an error and kept. Where the import succeeds, the backup's deletion is the last
  // action, after the policy's.
  const Case cases[] = {
      {"no policy file", std::nullopt, kBackup, Owner::trusted, std::nullopt, false, {}, {}, {}, false, true},
      {"policy not in force",
       policyJSON(false, sum),
       kBackup,
       Owner::trusted,
       std::nullopt,
       false,
       {},
       {},
       {},
       true,
       true},
      {"switch absent",
       "{\"trigger_backup_sha256\": \"\"}",
       kBackup,
       Owner::trusted,
       std::nullopt,
       false,
       {},
       {},
       {},
       true,
       true},
      {"invalid JSON",
       "{\"disable_shared_access\": true,",
       kBackup,
       Owner::trusted,
       std::nullopt,
       false,
       {},
       {},
       {},
       true,
       true},
      {"switch of the wrong type",
       "{\"disable_shared_access\": \"true\"}",
       kBackup,
       Owner::trusted,
       std::nullopt,
       false,
       {},
       {},
       {},
       true,
       true},
      {"JSON array", "[true]", kBackup, Owner::trusted, std::nullopt, false, {}, {}, {}, true, true},
      {"no backup",
       policyJSON(true, sum),
       std::nullopt,
       Owner::trusted,
       std::nullopt,
       false,
       {"sc.exe"},
       {kManual, kPolicyDeleted},
       {},
       false,
       false},
      {"empty backup",
       policyJSON(true, ""),
       "",
       Owner::trusted,
       std::nullopt,
       false,
       {"sc.exe"},
       {kManual, kPolicyDeleted},
       {},
       false,
       true},
      {"checksum matches",
       policyJSON(true, sum),
       kBackup,
       Owner::trusted,
       std::nullopt,
       false,
       {"reg.exe", "sc.exe"},
       {kRestored, kManual, kPolicyDeleted, kBackupDeleted},
       {},
       false,
       false},
      {"checksum in upper case with blanks",
       policyJSON(true, upperWithBlanks(sum)),
       kBackup,
       Owner::trusted,
       std::nullopt,
       false,
       {"reg.exe", "sc.exe"},
       {kRestored, kManual, kPolicyDeleted, kBackupDeleted},
       {},
       false,
       false},
      {"no recorded checksum",
       policyJSON(true, "  "),
       kBackup,
       Owner::trusted,
       std::nullopt,
       false,
       {"reg.exe", "sc.exe"},
       {kRestored, kManual, kPolicyDeleted, kBackupDeleted},
       {},
       false,
       false},
      {"checksum differs",
       policyJSON(true, digestOf("other")),
       kBackup,
       Owner::trusted,
       std::nullopt,
       false,
       {"sc.exe"},
       {kManual, kPolicyDeleted},
       {kChecksum},
       false,
       true},
      {"import fails",
       policyJSON(true, sum),
       kBackup,
       Owner::trusted,
       platform::ProcessOutcome{.output = "ERROR: Error accessing the registry.\r\n", .exitCode = 1},
       false,
       {"reg.exe", "sc.exe"},
       {kManual, kPolicyDeleted},
       {"не удалось восстановить системные триггеры SharedAccess: exit status 1 ERROR: Error accessing the registry."},
       false,
       true},
      {"import hangs",
       policyJSON(true, sum),
       kBackup,
       Owner::trusted,
       platform::ProcessOutcome{.timedOut = true},
       false,
       {"reg.exe", "sc.exe"},
       {kManual, kPolicyDeleted},
       {"не удалось восстановить системные триггеры SharedAccess: reg.exe exceeded 30s"},
       false,
       true},
      {"backup owned by a user",
       policyJSON(true, sum),
       kBackup,
       Owner::backupUntrusted,
       std::nullopt,
       false,
       {"sc.exe"},
       {kManual, kPolicyDeleted},
       {"резервная копия триггеров SharedAccess не импортирована: "},
       false,
       true},
      {"policy owned by a user",
       policyJSON(true, sum),
       kBackup,
       Owner::policyUntrusted,
       std::nullopt,
       false,
       {"sc.exe"},
       {kManual, kPolicyDeleted},
       {"резервная копия триггеров SharedAccess не импортирована: "},
       false,
       true},
      {"owner unreadable",
       policyJSON(true, sum),
       kBackup,
       Owner::unknown,
       std::nullopt,
       false,
       {"sc.exe"},
       {kManual, kPolicyDeleted},
       {"резервная копия триггеров SharedAccess не импортирована: Access is denied."},
       false,
       true},
      {"policy cannot be deleted",
       policyJSON(true, sum),
       std::nullopt,
       Owner::trusted,
       std::nullopt,
       true,
       {"sc.exe"},
       {kManual},
       {"не удалось удалить устаревшую политику SharedAccess: The process cannot access the file"},
       true,
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The fixture lives through the whole loop, so files left by the previous row have to go
    // first. Removing a file that does not exist is no error for this call.
    std::filesystem::remove(platform::toFsPath(policy));
    std::filesystem::remove(platform::toFsPath(backup));
    if (c.policy) writeFile(policy, *c.policy);
    if (c.backup) writeFile(backup, *c.backup);
    // Clears both the recorded requests and the canned outcomes, so a failing reg.exe from one row
    // does not reach the next.
    runner = RecordingRunner{};
    if (c.reg) runner.outcomes["reg.exe"] = *c.reg;
    // Either file in the wrong hands must block the import, so the two are tried separately. The
    // expected error for both ends before the path, which is why one prefix serves both rows.
    untrusted = c.owner == Owner::backupUntrusted ? backup : c.owner == Owner::policyUntrusted ? policy : "";
    ownerUnknown = c.owner == Owner::unknown ? backup : "";
    undeletable = c.policyUndeletable ? policy : "";

    const DNSConflictPolicyRetirement r = retire();
    EXPECT_EQ(runner.programs(), c.programs);
    EXPECT_EQ(r.actions, c.actions);
    // Stops the test when the counts differ, because the loop below uses the same index for both
    // lists.
    ASSERT_EQ(r.errors.size(), c.errors.size()) << (r.errors.empty() ? "" : r.errors.front());
    for (std::size_t i = 0; i < c.errors.size(); ++i) EXPECT_TRUE(r.errors[i].starts_with(c.errors[i])) << r.errors[i];
    // A file counts as kept only if the row wrote it and expects it to stay.
    EXPECT_EQ(fileExists(policy), c.policy && c.policyStays);
    EXPECT_EQ(fileExists(backup), c.backup && c.backupStays);
    if (c.policy && c.policyStays) {
      // A policy that stays must also be unchanged, byte for byte.
      EXPECT_EQ(readFile(policy), *c.policy);
    }
  }
}

TEST_F(RetirementTest, CommandsAndTheirDeadline) {
  writeFile(policy, policyJSON(true, ""));
  writeFile(backup, kBackup);
  (void)retire();
  ASSERT_EQ(runner.requests.size(), 2u);
  EXPECT_EQ(runner.requests[0].args, (std::vector<std::string>{"import", backup}));
  EXPECT_EQ(runner.requests[1].args, (std::vector<std::string>{"config", "SharedAccess", "start=", "demand"}));
  // Each command gets its own 30 seconds, so the two together may take up to a minute.
  for (const auto& r : runner.requests) EXPECT_EQ(r.timeout, std::chrono::seconds(30)) << r.program;
}

// No backup is written, so sc.exe is the only program run. Its failure becomes the single error
// and the policy is deleted all the same, which keeps a machine without the service from repeating
// this at the next start.
TEST_F(RetirementTest, ScFailureIsReportedAndThePolicyStillGoes) {
  writeFile(policy, policyJSON(true, ""));
  runner.outcomes["sc.exe"] = {.output =
                                   "[SC] OpenService FAILED 1060:\r\n\r\nThe specified service does not exist "
                                   "as an installed service.\r\n\r\n",
                               .exitCode = 1060};
  const DNSConflictPolicyRetirement r = retire();
  EXPECT_EQ(r.actions, (std::vector<std::string>{kPolicyDeleted}));
  ASSERT_EQ(r.errors.size(), 1u);
  // The output is trimmed at its ends only: the line breaks after "1060:" stay, and the two at the
  // end are gone.
  EXPECT_EQ(r.errors[0],
            "не удалось вернуть SharedAccess ручной тип запуска: exit status 1060 [SC] OpenService FAILED 1060:\r\n\r\n"
            "The specified service does not exist as an installed service.");
  EXPECT_FALSE(fileExists(policy));
}

// While the policy cannot be deleted, each run calls sc.exe again and reports one error, giving
// two runs and two calls. Once the delete works, the third run finishes the clean-up and the
// fourth finds no policy and does nothing.
TEST_F(RetirementTest, AnUndeletablePolicyRunsTheWholeCleanUpAgainNextTime) {
  writeFile(policy, policyJSON(true, ""));
  undeletable = policy;
  EXPECT_EQ(retire().errors.size(), 1u);
  EXPECT_EQ(retire().errors.size(), 1u);
  EXPECT_EQ(runner.programs(), (std::vector<std::string>{"sc.exe", "sc.exe"}));
  undeletable.clear();
  EXPECT_EQ(retire().actions, (std::vector<std::string>{kManual, kPolicyDeleted}));
  EXPECT_TRUE(retire().actions.empty());
}

TEST(DNSConflictPolicyFile, ReadsTheRecordAndIgnoresOtherKeys) {
  testing::TempDir dir;
  testing::ScopedEnv programData{"ProgramData", dir.path()};
  // Apart from the mark in front and the line break at the end, this is the same text as the one
  // written next, which is read in full; the mark is what makes it unreadable.
  writeFile(dnsConflictPolicyPath(),
            "\xEF\xBB\xBF{\"Disable_Shared_Access\": true, \"extra\": [1], \"created_at\": \"t\", "
            "\"original_start_mode\": \"auto\", \"trigger_backup_path\": \"p\", \"trigger_backup_sha256\": \"ab\"}");
  // A byte-order mark is not JSON: such a file is not a policy in force.
  EXPECT_FALSE(readDNSConflictPolicy().DisableSharedAccess);
  // "Disable_Shared_Access" differs in case from the key the reader asks for and still has to
  // match, while the unknown "extra" key must not spoil the record.
  writeFile(dnsConflictPolicyPath(),
            "{\"Disable_Shared_Access\": true, \"extra\": [1], \"created_at\": \"t\", "
            "\"original_start_mode\": \"auto\", \"trigger_backup_path\": \"p\", \"trigger_backup_sha256\": \"ab\"}\n");
  const DNSConflictPolicyState p = readDNSConflictPolicy();
  EXPECT_TRUE(p.DisableSharedAccess);
  EXPECT_EQ(p.CreatedAt, "t");
  EXPECT_EQ(p.OriginalStartMode, "auto");
  EXPECT_EQ(p.TriggerBackupPath, "p");
  EXPECT_EQ(p.TriggerBackupSHA256, "ab");
  // The file names are spelled out here instead of taken from the constants, so renaming a
  // constant fails this test: files already on disk would no longer be found.
  EXPECT_EQ(dnsConflictPolicyPath(), platform::joinPath(programDataDir(), "dns_conflict_policy.json"));
  EXPECT_EQ(sharedAccessTriggerBackupPath(), platform::joinPath(programDataDir(), "sharedaccess_trigger_backup.reg"));
}

}  // namespace
}  // namespace vk
