/*
 * Tests for the driver verdict, its version comparison and texts, the parsing of version blocks
 * and image paths, and the JSON form of the status. They work on literal strings and hand-built
 * buffers, with an injected environment lookup, so no real driver or adapter is needed.
 */
#include "dnsproxy/vpn_driver_risk.h"

#include <gtest/gtest.h>

#include "dnsproxy/vpn_driver_inspect.h"
#include "dnsproxy/vpn_driver_risk_json.h"

namespace vk {
namespace {

// Builds a status with just a path and a version, the two fields that the risk decision reads.
VPNDriverRiskStatus driver(std::string path, std::string version) {
  VPNDriverRiskStatus s;
  s.Path = std::move(path);
  s.FileVersion = std::move(version);
  return s;
}

constexpr const char* kNeoPath = "C:\\Windows\\System32\\drivers\\Neo6_x64_VPN.sys";

// The file name is the bad one throughout, so the version alone decides. "4.25" is risky because
// its missing parts count as 0, and "beta" adds no digits. The "2018" in "4.25.0.9658 2018"
// becomes a fifth part, compared with a padded 0, which puts that version above the bad one. Text
// without digits is never risky.
TEST(VPNDriverRiskTest, VersionsAtOrBelowTheBadBuildAreRisky) {
  struct Case {
    const char* version;
    bool risky;
  } cases[] = {
      {"4.25.0.9658", true},
      {"4, 25, 0, 9658", true},
      {"4.25", true},
      {"4.24.9999.1", true},
      {"4.25.0.9658 beta", true},
      {"4.25.0.9659", false},
      {"4.25.0.9658.1", false},
      {"4.25.0.9658 2018", false},
      {"", false},
      {"unknown", false},
      {"5", false},
  };
  for (const Case& c : cases) {
    const VPNDriverRiskStatus s = classifyVPNDriverRisk(driver(kNeoPath, c.version));
    EXPECT_EQ(s.Risky, c.risky) << c.version;
    EXPECT_TRUE(s.Detected);
    EXPECT_EQ(s.RiskReason, c.risky ? std::string(kRiskyVPNDriverReason) : std::string()) << c.version;
  }
}

TEST(VPNDriverRiskTest, OnlyTheBadDriverFileIsEverRisky) {
  for (const char* path : {"C:\\Windows\\System32\\drivers\\Neo_x64_VPN.sys", "C:\\drivers\\Neo6_x64_VPN.sys.bak",
                           "C:\\drivers\\e1000.sys", ""}) {
    EXPECT_FALSE(classifyVPNDriverRisk(driver(path, "4.0.0.1")).Risky) << path;
  }
  // Surrounding blanks, forward slashes and letter case must not hide the bad file.
  EXPECT_TRUE(classifyVPNDriverRisk(driver("  c:/other/NEO6_X64_VPN.SYS ", "4.0")).Risky);
}

TEST(VPNDriverRiskTest, DetectedNeedsAPathOrAServiceAndNothingIsCleared) {
  EXPECT_FALSE(classifyVPNDriverRisk(driver(" ", "4.0")).Detected);
  VPNDriverRiskStatus service;
  service.ServiceName = "Neo_VPN";
  EXPECT_TRUE(classifyVPNDriverRisk(service).Detected);
  // This file and version would not be found risky by themselves, so the flag and the reason can
  // only come from the input.
  VPNDriverRiskStatus kept = driver("C:\\x.sys", "9");
  kept.Risky = true;
  kept.RiskReason = "earlier";
  const VPNDriverRiskStatus after = classifyVPNDriverRisk(kept);
  EXPECT_TRUE(after.Risky);
  EXPECT_EQ(after.RiskReason, "earlier");
}

TEST(VPNDriverRiskTest, VersionPartsAndComparison) {
  EXPECT_EQ(numericVersionParts(" 4, 25, 0, 9658 "), (std::vector<std::int64_t>{4, 25, 0, 9658}));
  EXPECT_EQ(numericVersionParts("v1.99999999999999999999.3"), (std::vector<std::int64_t>{1, 3}));
  EXPECT_TRUE(numericVersionParts("beta").empty());
  EXPECT_EQ(compareNumericVersions("4.25", "4.25.0.0"), 0);
  // Parts compare as numbers, 3 against 25; as text "4.3" would come after "4.25".
  EXPECT_EQ(compareNumericVersions("4.3", "4.25"), -1);
  EXPECT_EQ(compareNumericVersions("4.25.1", "4.25"), 1);
}

TEST(VPNDriverRiskTest, InterfaceTextNamesTheGatewayAndTheInterface) {
  VPNDriverRiskStatus s;
  s.Gateway = "127.0.101.1";
  // A blank alias must read as unset, while the inner spaces of the second alias below survive the
  // trimming.
  s.GatewayInterfaceAlias = "  ";
  s.GatewayInterfaceIndex = 23;
  EXPECT_EQ(vpnDriverInterfaceText(s), "; шлюз 127.0.101.1 обслуживается интерфейсом не задан (индекс 23)");
  s.GatewayInterfaceAlias = " VPN - VPN Client ";
  EXPECT_EQ(vpnDriverInterfaceText(s), "; шлюз 127.0.101.1 обслуживается интерфейсом VPN - VPN Client (индекс 23)");
}

TEST(VPNDriverRiskTest, FixedFileVersionNeedsTheSignatureAndFiftyTwoBytes) {
  std::string block(52, '\0');
  // Writes a 32-bit value at a byte offset, lowest byte first, the order in which Windows stores
  // the block.
  auto put = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) block[at + static_cast<std::size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
  };
  // The signature that opens a VS_FIXEDFILEINFO structure.
  put(0, 0xFEEF04BD);
  // Each 32-bit half of the file version packs two parts, the higher one in the upper 16 bits: 4
  // and 25 at offset 8, 0 and 9658 at offset 12.
  put(8, (4u << 16) | 25u);
  put(12, (0u << 16) | 9658u);
  EXPECT_EQ(fixedFileVersionText(block), "4, 25, 0, 9658");
  // One byte short of the full structure, with the signature still in place, so the length alone
  // causes the refusal.
  EXPECT_EQ(fixedFileVersionText(block.substr(0, 51)), "");
  put(0, 0xFEEF04BE);
  EXPECT_EQ(fixedFileVersionText(block), "");
}

TEST(VPNDriverRiskTest, DriverImagePathsBecomeFullPaths) {
  const EnvLookupFn env = [](const std::string& name) -> std::optional<std::string> {
    // The blanks around the value check that the folder taken from the environment is trimmed.
    if (name == "SystemRoot") return " D:\\Win ";
    if (name == "ProgramFiles") return "C:\\Program Files";
    return std::nullopt;
  };
  // The cases cover both Windows folder prefixes in any letter case, quotes, a ".." that must be
  // folded away, and both variable forms. An unset variable expands to nothing, which leaves
  // "\.sys", while a "$" with no name after it stays as it is.
  struct Case {
    const char* image;
    const char* path;
  } cases[] = {
      {"\\SystemRoot\\System32\\drivers\\Neo6_x64_VPN.sys", "D:\\Win\\System32\\drivers\\Neo6_x64_VPN.sys"},
      {"  \"\\systemroot\\system32\\DRIVERS\\..\\drivers\\neo.sys\" ", "D:\\Win\\system32\\drivers\\neo.sys"},
      {"System32\\drivers\\neo.sys", "D:\\Win\\System32\\drivers\\neo.sys"},
      {"$ProgramFiles\\SoftEther\\neo.sys", "C:\\Program Files\\SoftEther\\neo.sys"},
      {"${ProgramFiles}\\x\\$Unset.sys", "C:\\Program Files\\x\\.sys"},
      {"C:\\price$\\a$", "C:\\price$\\a$"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalizeDriverImagePath(c.image, env), c.path) << c.image;
  // With an empty lookup function the Windows folder falls back to C:\Windows.
  EXPECT_EQ(normalizeDriverImagePath("\\SystemRoot\\neo.sys", {}), "C:\\Windows\\neo.sys");
}

TEST(VPNDriverRiskTest, JSONLeavesOutEmptyIdentityFieldsAndReadsTheScriptsKeys) {
  VPNDriverRiskStatus s;
  const JSON plain = toJSON(s);
  for (const char* key : {"driver_sha256", "gateway", "gateway_interface_index", "inspect_error"}) {
    EXPECT_FALSE(plain.contains(key)) << key;
  }
  for (const char* key : {"detected", "risky", "path", "applies_to_gateway", "risk_reason"}) {
    EXPECT_TRUE(plain.contains(key)) << key;
  }
  // The unknown key "extra" must be ignored, and the keys missing here must read as defaults.
  auto decoded = fromJSON<VPNDriverRiskStatus>(JSON::parse(
      R"({"gateway":"127.0.101.1","gateway_interface_index":23,"applies_to_gateway":true,"path":"C:\\x.sys","extra":1})"));
  ASSERT_TRUE(decoded) << decoded.error().message();
  EXPECT_EQ(decoded->GatewayInterfaceIndex, 23u);
  EXPECT_TRUE(decoded->AppliesToGateway);
  // A status written and read again must be equal in each field, including those left out for
  // being empty.
  EXPECT_EQ(fromJSON<VPNDriverRiskStatus>(toJSON(*decoded)).value(), *decoded);
  // A number sent as a string is refused, not converted.
  EXPECT_FALSE(fromJSON<VPNDriverRiskStatus>(JSON::parse(R"({"gateway_interface_index":"23"})")));
  EXPECT_FALSE(fromJSON<VPNDriverRiskStatus>(JSON::parse(R"([1])")));
}

}  // namespace
}  // namespace vk
