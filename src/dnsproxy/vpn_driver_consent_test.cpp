/*
 * Checks the consent from fingerprint to driver gate and warning dialog, against a temporary
 * folder, a fake clock and a fixed machine identity. One risky sample driver is the base, and the
 * tests change its fields to see which ones keep or break a consent. The fixture builds a new
 * store for each call, so what passes from one store to the next is the file on disk. The gate
 * tests add an inspector that counts its calls and returns the driver the test has set, and
 * scripted dialogs play the user.
 */
#include "dnsproxy/vpn_driver_consent.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/ascii.h"
#include "base/json.h"
#include "base/text.h"
#include "dnsproxy/vpn_driver_consent_gui.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

constexpr const char* kMachine = "3f1c0e2a9b8d7c6e5f4a3b2c1d0e9f8a7b6c5d4e3f2a1b0c9d8e7f6a5b4c3d2e";

// A complete identity: each part the fingerprint needs is filled, so a test that clears or changes
// one field sees the effect of that field alone.
VPNDriverRiskStatus riskyDriver() {
  VPNDriverRiskStatus s;
  s.Risky = true;
  s.Detected = true;
  s.AppliesToGateway = true;
  s.Gateway = "127.0.101.1";
  s.ServiceName = "Neo_VPN";
  s.DisplayName = "VPN Client Adapter - VPN";
  s.State = "Running";
  s.Path = "C:\\Windows\\System32\\drivers\\Neo6_x64_VPN.sys";
  s.FileVersion = "4, 25, 0, 9658";
  s.DriverDate = "2018-04-05T10:20:30Z";
  s.DriverSHA256 = std::string(64, 'a');
  s.GatewayAdapterGUID = "{5C1E9A3B-7D24-4F61-9E0A-3B8C2D4E6F10}";
  s.GatewayInterfaceIndex = 23;
  s.GatewayInterfaceAlias = "VPN - VPN Client";
  s.GatewayAdapterName = "VPN Client Adapter - VPN";
  s.GatewayAdapterService = "Neo_VPN";
  return s;
}

class VPNDriverConsentTest : public ::testing::Test {
 protected:
  // An empty machine text makes the identity function fail, which is how tests reach the case of
  // an unreadable machine. The text is captured by value, so the store may outlive this call.
  vpnDriverConsentStore store(std::string machine = kMachine) {
    return vpnDriverConsentStore(
        path_,
        [machine]() -> Result<std::string> {
          if (machine.empty()) return fail("MachineGuid: The system cannot find the file specified.");
          return machine;
        },
        clock_);
  }
  // Builds the file by hand instead of through approve, so a test can store a wrong version,
  // machine or fingerprint.
  std::string fileWith(int version, const std::string& machine, const std::string& fingerprint) {
    JSON j = JSON::object();
    j["version"] = version;
    j["machine"] = machine;
    j["fingerprint"] = fingerprint;
    j["approved_at"] = "2025-01-01T00:00:00Z";
    return dumpIndented(j);
  }

  // Has to stay ahead of the members that take their paths from it, since members are initialised
  // in declaration order.
  testing::TempDir temp_;
  testing::ScopedEnv appData_{"LOCALAPPDATA", temp_.path()};  // the GUI log of the consent step
  std::string path_ = temp_.file("vpn_driver_consent.json");
  testing::FakeClock clock_;
};

TEST_F(VPNDriverConsentTest, TheFingerprintIgnoresTheIndexTheDateAndTheVersionsPunctuation) {
  const VPNDriverRiskStatus base = riskyDriver();
  const std::string fp = stableVPNDriverFingerprint(kMachine, base);
  // 67 is the three characters of "v2:" plus 64 hex digits.
  ASSERT_EQ(fp.size(), 67u);
  EXPECT_TRUE(fp.starts_with("v2:"));
  EXPECT_EQ(fp, toLower(fp));
  VPNDriverRiskStatus same = base;
  same.GatewayInterfaceIndex = 41;
  same.DriverDate = "2020-01-01T00:00:00Z";
  // Outer spaces and dots instead of ", " still give the four numbers 4, 25, 0 and 9658. The GUID
  // likewise may lose its braces and upper case.
  same.FileVersion = " 4.25.0.9658 ";
  same.GatewayAdapterGUID = "5c1e9a3b-7d24-4f61-9e0a-3b8c2d4e6f10";
  EXPECT_EQ(stableVPNDriverFingerprint(kMachine, same), fp);
  // Every identity part counts.
  for (auto change : std::vector<void (*)(VPNDriverRiskStatus&)>{
           [](VPNDriverRiskStatus& s) { s.ServiceName = "Neo_VPN2"; },
           [](VPNDriverRiskStatus& s) { s.GatewayAdapterService = "Neo_X"; },
           [](VPNDriverRiskStatus& s) { s.DriverSHA256 = std::string(64, 'b'); },
           [](VPNDriverRiskStatus& s) { s.FileVersion = "4.25.0.9657"; },
           [](VPNDriverRiskStatus& s) { s.GatewayAdapterGUID = "{00000000-0000-0000-0000-000000000000}"; }}) {
    // A fresh copy of the base for each change, so that the changes neither add up nor hide one
    // another.
    VPNDriverRiskStatus other = base;
    change(other);
    EXPECT_NE(stableVPNDriverFingerprint(kMachine, other), fp);
  }
  // The machine is hashed too, so a current-form consent copied to another computer does not match
  // there.
  EXPECT_NE(stableVPNDriverFingerprint(std::string(64, '0'), base), fp);
}

TEST_F(VPNDriverConsentTest, NoFingerprintWithoutEveryIdentityPart) {
  for (auto drop : std::vector<void (*)(VPNDriverRiskStatus&)>{
           [](VPNDriverRiskStatus& s) { s.Risky = false; },
           [](VPNDriverRiskStatus& s) { s.GatewayAdapterGUID.clear(); },
           [](VPNDriverRiskStatus& s) { s.DriverSHA256.clear(); },
           [](VPNDriverRiskStatus& s) { s.DriverSHA256 = std::string(63, 'a'); },
           [](VPNDriverRiskStatus& s) { s.FileVersion.clear(); }}) {
    VPNDriverRiskStatus s = riskyDriver();
    drop(s);
    // A missing part gives an empty text rather than a hash over the rest, and a driver hash of 63
    // digits counts as missing.
    EXPECT_EQ(stableVPNDriverFingerprint(kMachine, s), "");
  }
  EXPECT_EQ(stableVPNDriverFingerprint("", riskyDriver()), "");
}

TEST_F(VPNDriverConsentTest, InvalidConsentFilesCountAsNotGiven) {
  const VPNDriverRiskStatus s = riskyDriver();
  const std::string fp = stableVPNDriverFingerprint(kMachine, s);
  // The file is compared exactly: the upper-case row fails here, although the configuration
  // comparison ignores case. Broken or mistyped JSON reads as no consent and raises no error.
  struct Case {
    const char* name;
    std::string content;
    bool allowed;
  } cases[] = {
      {"valid", fileWith(2, kMachine, fp), true},
      {"version 1", fileWith(1, kMachine, fp), false},
      {"another machine", fileWith(2, std::string(64, 'f'), fp), false},
      {"upper-case fingerprint", fileWith(2, kMachine, "v2:" + asciiUpperCopy(fp.substr(3))), false},
      {"another driver", fileWith(2, kMachine, "v2:" + std::string(64, '0')), false},
      {"not JSON", "{\"version\": 2,", false},
      {"wrong types", R"({"version":"2","machine":1,"fingerprint":[]})", false},
      {"empty", "", false},
  };
  for (const Case& c : cases) {
    testing::writeFile(path_, c.content);
    EXPECT_EQ(store().allowed(s), c.allowed) << c.name;
  }
  // Puts a valid file back, so the refusal that follows can come only from the failing machine
  // identity.
  testing::writeFile(path_, fileWith(2, kMachine, fp));
  EXPECT_FALSE(store("").allowed(s)) << "no machine identity";
  std::filesystem::remove(path_);
  EXPECT_FALSE(store().allowed(s)) << "no file";
}

TEST_F(VPNDriverConsentTest, ApproveWritesOnceAndReplacesAnInvalidFile) {
  const VPNDriverRiskStatus s = riskyDriver();
  // Machine and fingerprint are right and only the version is old, so the version alone must cause
  // the rewrite.
  testing::writeFile(path_, fileWith(1, kMachine, stableVPNDriverFingerprint(kMachine, s)));
  ASSERT_TRUE(store().approve(s));
  const std::string written = testing::readFile(path_);
  // Fixes the whole text: key order, two-space indent, no final newline, and the fake clock's
  // starting time as the approval time.
  EXPECT_EQ(written, "{\n  \"version\": 2,\n  \"machine\": \"" + std::string(kMachine) + "\",\n  \"fingerprint\": \"" +
                         stableVPNDriverFingerprint(kMachine, s) +
                         "\",\n  \"approved_at\": \"2023-11-14T22:13:20Z\"\n}");
  // An hour later a second write would carry 23:13:20Z, so identical bytes show that a valid file
  // is left alone.
  clock_.advance(std::chrono::hours(1));
  ASSERT_TRUE(store().approve(s));
  EXPECT_EQ(testing::readFile(path_), written);

  VPNDriverRiskStatus unhashed = s;
  unhashed.DriverSHA256.clear();
  // A missing hash is reported as an identity that could not be determined, while a machine
  // failure comes through with its own text.
  auto refused = store().approve(unhashed);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message(), "не удалось определить устойчивую идентичность VPN-драйвера");
  auto noMachine = store("").approve(s);
  ASSERT_FALSE(noMachine);
  EXPECT_EQ(noMachine.error().message(), "MachineGuid: The system cannot find the file specified.");
}

TEST_F(VPNDriverConsentTest, AConfigurationConsentCountsOnlyWithTheUsersLeave) {
  const VPNDriverRiskStatus s = riskyDriver();
  VeskConfig config;
  // Upper case throughout, the "V2:" prefix included, because the configuration is compared
  // without regard to case.
  config.RiskyVPNDriverConsent = asciiUpperCopy(stableVPNDriverFingerprint(kMachine, s));
  EXPECT_FALSE(configApprovesVPNDriver(store(), config, s));
  config.AllowRiskyVPNDriver = true;
  EXPECT_TRUE(configApprovesVPNDriver(store(), config, s));
  // Same text, other machine: the fingerprint computed there differs, and 67 characters cannot be
  // a legacy consent, which has 64.
  EXPECT_FALSE(configApprovesVPNDriver(store(std::string(64, 'f')), config, s));
  config.RiskyVPNDriverConsent = "   ";
  EXPECT_FALSE(configApprovesVPNDriver(store(), config, s));

  config.RiskyVPNDriverConsent = asciiUpperCopy(stableVPNDriverFingerprint(kMachine, s));
  ASSERT_TRUE(persistVPNDriverConsent(store(), config, s));
  // The configuration held upper case, yet the file has the computed lower-case form, which the
  // exact comparison in allowed needs.
  EXPECT_NE(testing::readFile(path_).find(stableVPNDriverFingerprint(kMachine, s)), std::string::npos);
  // From now on the file alone suffices.
  EXPECT_TRUE(riskyVPNDriverConsentMatches(store(), VeskConfig{}, s));
}

TEST_F(VPNDriverConsentTest, WithoutADriverHashNoConsentMatches) {
  VPNDriverRiskStatus s = riskyDriver();
  VeskConfig config;
  config.AllowRiskyVPNDriver = true;
  // Taken while the hash is still present, so configuration and file both hold a consent that was
  // right until the hash is cleared.
  config.RiskyVPNDriverConsent = stableVPNDriverFingerprint(kMachine, s);
  testing::writeFile(path_, fileWith(2, kMachine, config.RiskyVPNDriverConsent));
  s.DriverSHA256.clear();
  EXPECT_FALSE(riskyVPNDriverConsentMatches(store(), config, s));
  // Not even a legacy consent is tried.
  config.RiskyVPNDriverConsent = legacyRiskyVPNDriverConsentFingerprint(s);
  EXPECT_FALSE(riskyVPNDriverConsentMatches(store(), config, s));
  auto persisted = persistVPNDriverConsent(store(), config, s);
  ASSERT_FALSE(persisted);
  EXPECT_EQ(persisted.error().message(), "подтверждение отсутствует или относится к другому драйверу");
}

TEST_F(VPNDriverConsentTest, ALegacyConsentSurvivesANewInterfaceIndexAndDateForm) {
  VPNDriverRiskStatus then = riskyDriver();
  // Only the index and the spelling of the date differ between then and now: 17 against 23, and
  // seven fractional digits against none. The match has to find 17 by trying the indexes and has
  // to rebuild the older date form.
  then.GatewayInterfaceIndex = 17;
  then.DriverDate = "2018-04-05T10:20:30.0000000Z";
  const std::string legacy = legacyRiskyVPNDriverConsentFingerprint(then);
  ASSERT_EQ(legacy.size(), 64u);

  VPNDriverRiskStatus now = riskyDriver();
  now.GatewayInterfaceIndex = 23;
  now.DriverDate = "2018-04-05T10:20:30Z";
  EXPECT_TRUE(legacyVPNDriverConsentMatches(asciiUpperCopy(legacy), now));
  // 63 characters are turned down, as only a full 64-character text can match.
  EXPECT_FALSE(legacyVPNDriverConsentMatches(legacy.substr(1), now));
  VPNDriverRiskStatus otherVersion = now;
  otherVersion.FileVersion = "4, 24, 0, 1";
  EXPECT_FALSE(legacyVPNDriverConsentMatches(legacy, otherVersion));

  VeskConfig config;
  config.AllowRiskyVPNDriver = true;
  config.RiskyVPNDriverConsent = legacy;
  ASSERT_TRUE(configApprovesVPNDriver(store(), config, now));
  // Carried into the file in the current form.
  ASSERT_TRUE(persistVPNDriverConsent(store(), config, now));
  // The file check accepts nothing but the "v2:" form, so this shows that the legacy text was
  // converted, not copied.
  EXPECT_TRUE(store().allowed(now));
}

TEST_F(VPNDriverConsentTest, TheCleanedPathAndTheAdapterPartsBindTheLegacyForm) {
  VPNDriverRiskStatus a = riskyDriver();
  VPNDriverRiskStatus b = a;
  // Forward slashes, a doubled separator, a "." part and other letter case still name the same
  // file, so the legacy hash must not move.
  b.Path = "C:/Windows/System32//drivers/./NEO6_X64_VPN.SYS";
  EXPECT_EQ(legacyRiskyVPNDriverConsentFingerprint(a), legacyRiskyVPNDriverConsentFingerprint(b));
  b.GatewayAdapterName = "Other";
  EXPECT_NE(legacyRiskyVPNDriverConsentFingerprint(a), legacyRiskyVPNDriverConsentFingerprint(b));
  a.Risky = false;
  EXPECT_EQ(legacyRiskyVPNDriverConsentFingerprint(a), "");
}

class RiskyVPNDriverGateTest : public VPNDriverConsentTest {
 protected:
  // The inspector reads this at call time, so a test may change it until the first gate call;
  // after that the cached verdict is used.
  VPNDriverRiskStatus driver_ = riskyDriver();
  int inspections_ = 0;
  VPNDriverRiskInspector inspector_{[this](const std::string&) {
                                      ++inspections_;
                                      return driver_;
                                    },
                                    clock_};
  VeskConfig config_ = [] {
    VeskConfig c;
    c.Gateway = "127.0.101.1";
    return c;
  }();
};

TEST_F(RiskyVPNDriverGateTest, TheGateRefusesWithoutConsentAndStoresAValidOne) {
  VPNDriverGate gate(inspector_, store());
  EXPECT_EQ(gate.riskyVPNDriverBlockReason(config_),
            "запуск заблокирован: для интерфейса выбранного VPN-шлюза обнаружен аварийно-опасный драйвер "
            "Neo6_x64_VPN.sys версии 4, 25, 0, 9658; подтвердите осознанный запуск в интерфейсе");
  EXPECT_FALSE(gate.riskyVPNDriverConsentActive(config_));
  config_.AllowRiskyVPNDriver = true;
  config_.RiskyVPNDriverConsent = stableVPNDriverFingerprint(kMachine, driver_);
  EXPECT_TRUE(gate.riskyVPNDriverConsentActive(config_));
  // Asking whether a consent is active only reads; the file appears with the block-reason call
  // that follows.
  EXPECT_FALSE(testing::fileExists(path_));
  EXPECT_EQ(gate.riskyVPNDriverBlockReason(config_), "");
  EXPECT_TRUE(testing::fileExists(path_));
  // Four gate calls led to one inspection, because the fake clock stands still and the first
  // verdict stays in the cache.
  EXPECT_EQ(inspections_, 1) << "the service reuses verdicts for 10 minutes";
}

TEST_F(RiskyVPNDriverGateTest, AFailedWriteBlocksAndIsTriedAgain) {
  config_.AllowRiskyVPNDriver = true;
  config_.RiskyVPNDriverConsent = stableVPNDriverFingerprint(kMachine, driver_);
  std::filesystem::create_directories(path_);  // a folder where the file should be
  VPNDriverGate gate(inspector_, store());
  const std::string reason = gate.riskyVPNDriverBlockReason(config_);
  EXPECT_TRUE(reason.starts_with("запуск заблокирован: не удалось сохранить подтверждение VPN-драйвера: ")) << reason;
  // With the folder gone, the same gate succeeds on its next call: a failed write is not
  // remembered, and the configuration consent is still there to be carried over.
  std::filesystem::remove(path_);
  EXPECT_EQ(gate.riskyVPNDriverBlockReason(config_), "");
}

TEST_F(RiskyVPNDriverGateTest, DriversThatAreNotRiskyPassWithoutConsent) {
  driver_.Risky = false;
  // An inspection error on its own does not block the start; the gate goes by the risky flag.
  driver_.InspectError = "native inspection: x; PowerShell fallback: y";
  VPNDriverGate gate(inspector_, store());
  EXPECT_EQ(gate.riskyVPNDriverBlockReason(config_), "");
  EXPECT_FALSE(gate.riskyVPNDriverConsentActive(config_));
}

// Gives the same answer each time and records what it was shown, so a test can also prove that
// nothing was asked.
class AnsweringDialogs : public RiskyDriverDialogs {
 public:
  explicit AnsweringDialogs(bool yes) : yes_(yes) {}
  bool askYesNo(const std::string& title, const std::string& text) override {
    asked.push_back(title);
    lastText = text;
    return yes_;
  }
  void showError(const std::string& title, const std::string&) override { errors.push_back(title); }
  std::vector<std::string> asked, errors;
  std::string lastText;

 private:
  bool yes_;
};

TEST_F(VPNDriverConsentTest, TheGUIAsksOnceAndFillsTheConfiguration) {
  const VPNDriverRiskStatus s = riskyDriver();
  VeskConfig config;
  AnsweringDialogs no(false);
  EXPECT_FALSE(ensureRiskyVPNDriverConsent(no, store(), &config, s));
  EXPECT_EQ(no.asked, std::vector<std::string>{"Опасный VPN-драйвер"});
  EXPECT_FALSE(config.AllowRiskyVPNDriver);
  EXPECT_NE(no.lastText.find("Шлюз: 127.0.101.1\r\nИнтерфейс: VPN - VPN Client\r\nДрайвер: Neo6_x64_VPN.sys\r\n"
                             "Версия: 4, 25, 0, 9658\r\nСостояние: Running\r\n\r\n"),
            std::string::npos);
  EXPECT_TRUE(no.lastText.ends_with("\r\n\r\nВключить защитный режим и продолжить?"));

  AnsweringDialogs yes(true);
  EXPECT_TRUE(ensureRiskyVPNDriverConsent(yes, store(), &config, s));
  EXPECT_TRUE(config.AllowRiskyVPNDriver);
  EXPECT_EQ(config.RiskyVPNDriverConsent, stableVPNDriverFingerprint(kMachine, s));
  // A consent in force asks nothing.
  AnsweringDialogs again(false);
  // These dialogs would answer No, so true can only come from the consent already in the
  // configuration; this test has written no file.
  EXPECT_TRUE(ensureRiskyVPNDriverConsent(again, store(), &config, s));
  EXPECT_TRUE(again.asked.empty());
  // No configuration or a harmless driver: nothing to ask.
  EXPECT_TRUE(ensureRiskyVPNDriverConsent(again, store(), nullptr, s));
  VPNDriverRiskStatus harmless = s;
  harmless.Risky = false;
  // Holds no consent, so only the driver being harmless can let the start pass.
  VeskConfig fresh;
  EXPECT_TRUE(ensureRiskyVPNDriverConsent(again, store(), &fresh, harmless));
  EXPECT_TRUE(again.asked.empty());
}

TEST_F(VPNDriverConsentTest, AConsentThatCannotBeFingerprintedCancelsTheStart) {
  VPNDriverRiskStatus s = riskyDriver();
  s.DriverSHA256.clear();
  VeskConfig config;
  // The user says Yes, yet the missing hash leaves no fingerprint: the error box appears and
  // neither the flag nor a text is kept.
  AnsweringDialogs yes(true);
  EXPECT_FALSE(ensureRiskyVPNDriverConsent(yes, store(), &config, s));
  EXPECT_EQ(yes.errors, std::vector<std::string>{"Подтверждение не сохранено"});
  EXPECT_FALSE(config.AllowRiskyVPNDriver);
  EXPECT_TRUE(config.RiskyVPNDriverConsent.empty());
}

}  // namespace
}  // namespace vk
