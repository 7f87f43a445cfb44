// The VPN client's working-set protection over the simulated machine's service and process.
#include "dnsproxy/softether_protection.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "support/fake_clock.h"
#include "support/machine_fixture.h"
#include "winsim/vpn_client.h"

namespace vk {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;
constexpr std::uint64_t MiB = 1048576;

// Each limit is raised to its floor, 32 MiB for the minimum and 256 MiB for the maximum, and not
// lowered when it is already higher. In the third row the minimum of 300 MiB lies above the
// maximum of 280, so the maximum is lifted to 300 to keep the pair in order.
TEST(SoftEtherWorkingSetTest, RequestsRaiseTheLimitsToTheirFloors) {
  struct Case {
    std::uint64_t minimum, maximum, wantMinimum, wantMaximum;
  } cases[] = {
      {8 * MiB, 300 * MiB, 32 * MiB, 300 * MiB},
      {40 * MiB, 100 * MiB, 40 * MiB, 256 * MiB},
      {300 * MiB, 280 * MiB, 300 * MiB, 300 * MiB},
      {0, 0, 32 * MiB, 256 * MiB},
  };
  for (const Case& c : cases) {
    const platform::WorkingSetSize want = softEtherWorkingSetRequest({c.minimum, c.maximum});
    EXPECT_EQ(want.minimum, c.wantMinimum) << c.minimum;
    EXPECT_EQ(want.maximum, c.wantMaximum) << c.maximum;
  }
}

// Runs the protection against a simulated client service and process, while the driver verdict,
// the clock and the configuration are set by hand. Protection is required when driver_ is risky
// and the configuration allows it, which is how SetUp leaves things.
class SoftEtherProtectionTest : public winsim::MachineTest {
 protected:
  void SetUp() override {
    machine_ = openMachine();
    ASSERT_TRUE(winsim::installVPNClient(machine_, options_));
    config_.Gateway = "127.0.101.1";
    config_.AllowRiskyVPNDriver = true;
  }
  // The client process's "workingSet" entry, merged with the given fields.
  void setLimits(const json& fields) {
    ASSERT_TRUE(machine_.withState(winsim::Doc::processes, [&](json& doc) -> Status {
      for (json& p : doc["processes"]) {
        if (p["pid"] == options_.clientPid) {
          if (!p.contains("workingSet")) p["workingSet"] = json::object();
          p["workingSet"].update(fields);
        }
      }
      return {};
    }));
  }
  // Gives an empty object when the process has no "workingSet" entry, and null when the process
  // itself is not listed.
  json limits() {
    const json doc = machine_.readState(winsim::Doc::processes).value();
    for (const json& p : doc["processes"]) {
      if (p["pid"] == options_.clientPid) return p.value("workingSet", json::object());
    }
    return json();
  }

  // Only a value to construct the member with; SetUp puts the opened machine here before a test
  // body runs.
  winsim::Machine machine_ = winsim::Machine::at("");
  winsim::VPNClientOptions options_;
  testing::FakeClock clock_;
  VPNDriverRiskStatus driver_ = [] {
    VPNDriverRiskStatus s;
    s.Risky = true;
    s.FileVersion = "4, 25, 0, 9658";
    return s;
  }();
  // The callback reads driver_ when it is called, so a test changes the verdict by changing
  // driver_, once the inspector's cached verdict has aged out.
  VPNDriverRiskInspector inspector_{[this](const std::string&) { return driver_; }, clock_};
  std::atomic<int> riskyMode_{0};
  SoftEtherProtection protection_{inspector_, riskyMode_, clock_};
  VeskConfig config_;
};

// In each row, limits holds the starting values and the errors that the simulated Windows answers
// with; the rest is the expected record. A granted call is not enough for success: with the
// minimum capped at 16 MiB, the reading shows 16777216 bytes instead of 33554432, so the record is
// inactive and failed. A reading refused after the change, in contrast, leaves it active and only
// adds a note to the message.
TEST_F(SoftEtherProtectionTest, WindowsAnswersDecideTheRecord) {
  struct Case {
    const char* name;
    json limits;
    bool active, hard, failed;
    std::uint64_t minimum, maximum;
    const char* error;
    const char* message;
  } cases[] = {
      {"hard minimum granted", json::object(), true, true, false, 32 * MiB, 256 * MiB, "",
       "защита SoftEther включена: PID=4100, рабочий набор 32–256 МБ, DNS-параллельность 4"},
      {"hard minimum refused, soft one taken",
       {{"minimum", 40 * MiB},
        {"maximum", 100 * MiB},
        {"hardMinimumError", "A required privilege is not held by the client."}},
       true,
       false,
       false,
       40 * MiB,
       256 * MiB,
       "",
       "защита SoftEther включена: PID=4100, рабочий набор 40–256 МБ, DNS-параллельность 4"},
      {"minimum clamped",
       {{"minimumCap", 16 * MiB}},
       false,
       true,
       true,
       16 * MiB,
       256 * MiB,
       "Windows применила минимум 16777216 байт вместо требуемых 33554432",
       "защита старого драйвера SoftEther не подтверждена"},
      {"both changes refused",
       {{"setError", "Access is denied."}},
       false,
       false,
       true,
       204800,
       1413120,
       "SetProcessWorkingSetSizeEx: Access is denied.",
       "защита старого драйвера SoftEther не включена"},
      {"no reading after the change",
       {{"rereadError", "The handle is invalid."}},
       true,
       true,
       false,
       32 * MiB,
       256 * MiB,
       "",
       "защита SoftEther включена: PID=4100, рабочий набор 32–256 МБ, DNS-параллельность 4; повторная проверка "
       "лимита недоступна: GetProcessWorkingSetSize: The handle is invalid."},
      {"first reading refused",
       {{"queryError", "Access is denied."}},
       false,
       false,
       true,
       0,
       0,
       "GetProcessWorkingSetSize: Access is denied.",
       "защита старого драйвера SoftEther не включена"},
      {"process does not open",
       {{"openError", "Access is denied."}},
       false,
       false,
       true,
       0,
       0,
       "не удалось открыть служебный процесс SoftEther: Access is denied.",
       "защита старого драйвера SoftEther не включена"},
  };
  for (const Case& c : cases) {
    // Installs the client again for each row, before setLimits merges in that row's fields.
    SetUp();
    setLimits(c.limits);
    // Forced, because the clock stands still between rows: an active record from the row before
    // would otherwise be reused.
    auto [status, err] = protection_.ensureSoftEtherProtection(true, config_);
    // The returned status is true on success, hence the negation.
    EXPECT_EQ(static_cast<bool>(err), !c.failed) << c.name;
    EXPECT_EQ(errorText(err), c.error) << c.name;
    EXPECT_TRUE(status.Required) << c.name;
    EXPECT_EQ(status.Active, c.active) << c.name;
    EXPECT_EQ(status.HardMinimum, c.hard) << c.name;
    EXPECT_EQ(status.MinimumWorkingSet, c.minimum) << c.name;
    EXPECT_EQ(status.MaximumWorkingSet, c.maximum) << c.name;
    EXPECT_EQ(status.Error, c.error) << c.name;
    EXPECT_EQ(status.Message, c.message) << c.name;
    EXPECT_EQ(status.ProcessID, 4100u) << c.name;
    EXPECT_EQ(status.ServiceName, "SEVPNCLIENT") << c.name;
    EXPECT_EQ(status.DriverVersion, "4, 25, 0, 9658") << c.name;
    // The limit of 4 parallel DNS queries and the risky mode below hold in the failed rows too:
    // they follow from the driver, not from whether Windows granted the working set.
    EXPECT_EQ(status.DNSConcurrencyLimit, 4) << c.name;
    EXPECT_EQ(status.CheckedAt, "2023-11-14T22:13:20Z") << c.name;
    EXPECT_EQ(riskyMode_.load(), 1) << c.name;
    // The record is also kept for later readers, failures included.
    EXPECT_EQ(protection_.currentSoftEtherProtectionStatus(), status) << c.name;
  }
}

// With the service stopped there is no process to change, so the process id stays 0 and the call
// fails. The lower DNS limit and the risky mode still apply.
TEST_F(SoftEtherProtectionTest, AStoppedClientServiceHasNoProcessToProtect) {
  options_.clientRunning = false;
  ASSERT_TRUE(winsim::installVPNClient(machine_, options_));
  auto [status, err] = protection_.ensureSoftEtherProtection(true, config_);
  ASSERT_FALSE(err);
  EXPECT_EQ(err.error().message(), "служба SEVPNCLIENT не запущена");
  EXPECT_EQ(status.Error, "служба SEVPNCLIENT не запущена");
  EXPECT_EQ(status.ProcessID, 0u);
  EXPECT_FALSE(status.Active);
  EXPECT_EQ(status.DNSConcurrencyLimit, 4);
  EXPECT_EQ(riskyMode_.load(), 1);
}

TEST_F(SoftEtherProtectionTest, AMissingClientServiceIsNamed) {
  // Emptying the service list does not touch the verdict, which comes from driver_, so protection
  // is still required and the service lookup is reached.
  ASSERT_TRUE(machine_.withState(winsim::Doc::services, [](json& doc) -> Status {
    doc["services"] = json::array();
    return {};
  }));
  auto [status, err] = protection_.ensureSoftEtherProtection(false, config_);
  ASSERT_FALSE(err);
  // Only the start is compared, as the system's own error text follows the colon.
  EXPECT_TRUE(err.error().message().starts_with("служба SEVPNCLIENT не найдена: ")) << err.error().message();
}

// An active record is reused for less than ten seconds. The limits are lowered on the machine in
// between, so that reading them back shows whether a call really applied them again.
TEST_F(SoftEtherProtectionTest, ARecentActiveRecordIsReusedUnlessForced) {
  auto first = protection_.ensureSoftEtherProtection(false, config_);
  ASSERT_TRUE(first.second);
  ASSERT_TRUE(first.first.Active);
  // Windows loses the limits behind the system's back; only a fresh application notices.
  setLimits({{"minimum", 204800}, {"maximum", 1413120}});
  clock_.advance(9s);
  auto reused = protection_.ensureSoftEtherProtection(false, config_);
  EXPECT_EQ(reused.first, first.first);
  // Still the lowered value: the reused record says active although nothing was applied.
  EXPECT_EQ(limits()["minimum"], 204800);
  auto forced = protection_.ensureSoftEtherProtection(true, config_);
  ASSERT_TRUE(forced.second);
  EXPECT_EQ(limits()["minimum"], 32 * MiB);
  EXPECT_NE(forced.first.CheckedAt, first.first.CheckedAt);

  setLimits({{"minimum", 204800}});
  // The age counts from the forced run at 9 seconds, so the record is exactly 10 seconds old here,
  // and that is already too old to reuse.
  clock_.advance(10s);
  auto expired = protection_.ensureSoftEtherProtection(false, config_);
  ASSERT_TRUE(expired.second);
  EXPECT_EQ(limits()["minimum"], 32 * MiB);
}

// Each pass lacks one of the two conditions: first a risky driver without leave, then leave
// without a risky driver. Both count as success with nothing to do, and the DNS limit is 32
// instead of 4.
TEST_F(SoftEtherProtectionTest, NoProtectionWithoutARiskyDriverAndTheUsersLeave) {
  // Starts switched on, so that the first pass proves the call switches it off.
  riskyMode_ = 1;
  for (bool allow : {false, true}) {
    config_.AllowRiskyVPNDriver = allow;
    driver_.Risky = !allow;
    clock_.advance(kServiceVPNDriverMaxAge);  // past the cached verdict
    auto [status, err] = protection_.ensureSoftEtherProtection(true, config_);
    EXPECT_TRUE(err);
    EXPECT_FALSE(status.Required);
    EXPECT_FALSE(status.Active);
    EXPECT_EQ(status.DNSConcurrencyLimit, 32);
    EXPECT_EQ(status.Message, "специальная защита SoftEther не требуется");
    EXPECT_EQ(status.DriverVersion, "4, 25, 0, 9658");
    EXPECT_EQ(riskyMode_.load(), 0);
    // Looks at the machine itself, to show that the process was left alone and not just reported
    // so.
    EXPECT_TRUE(limits().is_null() || !limits().contains("changed"));
  }
}

}  // namespace
}  // namespace vk
