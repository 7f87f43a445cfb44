/*
 * Tests the stored consent through real files in a temporary folder: what makes it count, when
 * approving rewrites it and what a failed write leaves behind. The fixture gives each store a
 * fixed machine identity and a settable clock, so the written text can be compared in full. A
 * Result is false as a condition only when it holds an error, which is how the tests tell an error
 * from a plain refusal. The last test goes through the live store, whose folder an environment
 * variable moves.
 */
#include "systemdns/dns_ipv6_consent.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/json.h"
#include "core/app_paths.h"
#include "core/machine_identity.h"
#include "platform/environment.h"
#include "support/fake_clock.h"
#include "support/machine_fixture.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

// Compared by exact letters: the table below gives the same identity in capitals and expects a
// refusal.
const std::string kThisMachine(64, 'a');
const std::string kOtherMachine(64, 'b');

// Same keys, order and indentation as approve() writes, but with a time that is not the fake
// clock's, so a rewrite shows.
std::string consent(int version, const std::string& machine, bool allow = true) {
  return dumpIndented(JSON{{"version", version},
                           {"machine", machine},
                           {"allow_automatic_ipv6", allow},
                           {"approved_at", "2024-01-02T03:04:05Z"}});
}

class DNSIPv6ConsentTest : public ::testing::Test {
 protected:
  void SetUp() override { std::filesystem::create_directories(temp_.file("ProgramData/Vardelkin")); }
  // The store points to clock_, which must outlive it.
  dnsIPv6ConsentStore store(dnsIPv6ConsentStore::MachineFn machine = [] { return Result<std::string>(kThisMachine); }) {
    return dnsIPv6ConsentStore(path_, std::move(machine), clock_);
  }
  // Counts entries, so a temporary file left beside the consent would show.
  std::size_t filesInFolder() const {
    return static_cast<std::size_t>(
        std::distance(std::filesystem::directory_iterator(temp_.file("ProgramData/Vardelkin")), {}));
  }

  // Must be declared before path_, whose initializer calls temp_.file().
  testing::TempDir temp_;
  testing::FakeClock clock_;
  std::string path_ = temp_.file("ProgramData/Vardelkin/dns_ipv6_consent.json");
};

TEST_F(DNSIPv6ConsentTest, OnlyThisMachinesCurrentConsentCounts) {
  struct Case {
    const char* name;
    std::optional<std::string> file;  // nothing: no file
    bool allowed;
    bool error;
  } cases[] = {
      {"no file", std::nullopt, false, false},
      {"valid", consent(1, kThisMachine), true, false},
      {"another machine", consent(1, kOtherMachine), false, false},
      {"the machine in another case", consent(1, std::string(64, 'A')), false, false},
      {"another version", consent(2, kThisMachine), false, false},
      {"not allowed", consent(1, kThisMachine, false), false, false},
      {"empty file", "", false, true},
      {"torn file", consent(1, kThisMachine).substr(0, 20), false, true},
      {"a list", "[]", false, true},
      {"a wrong type", R"({"version": "1", "machine": ")" + kThisMachine + R"(", "allow_automatic_ipv6": true})", false,
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The previous case's file must not reach the next one.
    std::filesystem::remove(path_);
    if (c.file) testing::writeFile(path_, *c.file);
    const Result<bool> got = store().allowed();
    // A well-formed file that does not count gives false without an error; a damaged one must
    // carry the error.
    EXPECT_EQ(got.has_value(), !c.error);
    EXPECT_EQ(got.value_or(false), c.allowed);
  }
}

TEST_F(DNSIPv6ConsentTest, AnUnreadableMachineIdentityIsNoConsent) {
  // The file is valid, so only the identity can cause the refusal.
  testing::writeFile(path_, consent(1, kThisMachine));
  const Result<bool> failing = store([] { return Result<std::string>(fail("access denied")); }).allowed();
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().message(), "не удалось проверить компьютер: access denied");
  // An empty identity is an error as well: the check is on the Result, not on the bool in it.
  EXPECT_FALSE(store([] { return Result<std::string>(""); }).allowed());

  const Status approve = store([] { return Result<std::string>(fail("access denied")); }).approve();
  ASSERT_FALSE(approve);
  EXPECT_EQ(approve.error().message(), "не удалось определить компьютер: access denied");
  EXPECT_EQ(testing::readFile(path_), consent(1, kThisMachine)) << "nothing is written";
}

TEST_F(DNSIPv6ConsentTest, ApproveWritesThisMachinesConsentUnlessOneIsValid) {
  ASSERT_TRUE(store().approve());
  const std::string written = testing::readFile(path_);
  // The fake clock starts at 22:13:20Z. The text is compared whole, with no newline at its end.
  EXPECT_EQ(written, "{\n  \"version\": 1,\n  \"machine\": \"" + kThisMachine +
                         "\",\n  \"allow_automatic_ipv6\": true,\n  \"approved_at\": \"2023-11-14T22:13:20Z\"\n}");
  EXPECT_TRUE(store().allowed().value_or(false));

  // A valid consent keeps its time.
  clock_.advance(std::chrono::hours(1));
  ASSERT_TRUE(store().approve());
  // A rewrite would show 23:13:20Z.
  EXPECT_EQ(testing::readFile(path_), written);

  // Another machine's copy, another version and a damaged file are each replaced.
  for (const std::string& old : {consent(1, kOtherMachine), consent(2, kThisMachine), std::string("{\"vers")}) {
    testing::writeFile(path_, old);
    ASSERT_TRUE(store().approve());
    EXPECT_TRUE(store().allowed().value_or(false));
    EXPECT_NE(testing::readFile(path_).find("\"version\": 1"), std::string::npos);
  }
  EXPECT_EQ(filesInFolder(), 1u) << "no temporary file is left";
}

TEST_F(DNSIPv6ConsentTest, AFailedReplaceLeavesNoTemporaryFile) {
  // A folder in the file's place cannot be replaced.
  std::filesystem::create_directories(path_ + "/inside");
  EXPECT_FALSE(store().approve());
  // The inner folder shows that approve() does not clear away what stands in the file's place.
  EXPECT_TRUE(std::filesystem::is_directory(path_ + "/inside"));
  // The one entry is the folder itself.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(temp_.file("ProgramData/Vardelkin")), {}), 1);
}

class LiveDNSIPv6ConsentTest : public winsim::MachineTest {
 protected:
  // Set before the test body runs, so that the live store's path falls in the temporary folder.
  testing::ScopedEnv programData_{"ProgramData", temp_.file("ProgramData")};
};

TEST_F(LiveDNSIPv6ConsentTest, TheMachineWideStoreIsBoundToThisMachine) {
  (void)openMachine();
  const dnsIPv6ConsentStore live = liveDNSIPv6ConsentStore();
  EXPECT_EQ(live.path(), platform::joinPath(programDataDir(), "dns_ipv6_consent.json"));
  EXPECT_FALSE(dnsIPv6AutoEnableAllowed());
  ASSERT_TRUE(live.approve());
  EXPECT_TRUE(dnsIPv6AutoEnableAllowed());
  auto machine = machineConsentFingerprint();
  ASSERT_TRUE(machine) << machine.error().message();
  // Ties the file to the real fingerprint and not to a fixed identity.
  EXPECT_NE(testing::readFile(live.path()).find("\"machine\": \"" + *machine + "\""), std::string::npos);
  // A damaged file reads as no consent.
  testing::writeFile(live.path(), "{");
  EXPECT_FALSE(dnsIPv6AutoEnableAllowed());
}

}  // namespace
}  // namespace vk
