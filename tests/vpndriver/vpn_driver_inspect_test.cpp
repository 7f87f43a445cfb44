// The driver inspection over a simulated machine with the VPN client installed: the native
// path through the route, the adapter list, the registry and the driver file, and the
// PowerShell fallback through the stand-in.
#include "dnsproxy/vpn_driver_inspect.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "base/encoding.h"
#include "platform/crypto.h"
#include "support/machine_fixture.h"
#include "support/temp_dir.h"
#include "winsim/journal.h"
#include "winsim/registry.h"
#include "winsim/vpn_client.h"

namespace vk {
namespace {

using json = nlohmann::ordered_json;
constexpr const char* kGateway = "127.0.101.1";

// Starts with an opened machine without the VPN client; a test calls install() with the options it
// needs. Tests of the native path call inspectVPNGatewayDriverRiskNative directly, while those of
// the fallback go through inspectVPNGatewayDriverRisk, which takes the process runner and, if
// given, a replacement for the native step.
class VPNDriverInspectTest : public winsim::MachineTest {
 protected:
  void SetUp() override { machine_ = openMachine(); }

  // The options are kept because the driver's path and the expected adapter GUID are taken from
  // them later.
  void install(const winsim::VPNClientOptions& options = {}) {
    options_ = options;
    ASSERT_TRUE(winsim::installVPNClient(machine_, options));
  }
  // Maps the driver's Windows path to the real file behind it, which a test can read or resize.
  std::string hostDriverPath() { return machine_.hostPath(winsim::vpnDriverWindowsPath(options_)).value(); }
  // Counts the PowerShell starts in the machine's journal; zero proves that the fallback was not
  // used.
  int powershellRuns() {
    auto journal = winsim::readJournal(machine_);
    int n = 0;
    for (const auto& e : journal.value()) n += e.program == "powershell.exe" ? 1 : 0;
    return n;
  }
  // Drops the registry keys whose path contains Control\Class and keeps the others, so that only
  // the adapter class lookup breaks. The kept keys go into a new array, as erasing inside the loop
  // would upset the iteration.
  void removeClassKeys() {
    ASSERT_TRUE(machine_.withState(winsim::Doc::registry, [](json& doc) -> Status {
      json kept = json::array();
      for (const json& k : doc["keys"]) {
        if (k["path"].get<std::string>().find("Control\\Class") == std::string::npos) kept.push_back(k);
      }
      doc["keys"] = kept;
      return {};
    }));
  }

  winsim::Machine machine_ = winsim::Machine::at("");
  winsim::VPNClientOptions options_;
  std::unique_ptr<platform::ProcessRunner> runner_ = platform::makeProcessRunner();
};

// The gateway is passed with a space on both sides and must come back trimmed. The expected values
// come from several places: the route gives interface 23, the registry the service name, and the
// driver file its version and hash.
TEST_F(VPNDriverInspectTest, NativeInspectionIdentifiesTheRiskyNeoDriver) {
  install();
  auto s = inspectVPNGatewayDriverRiskNative(std::string(" ") + kGateway + " ");
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->Gateway, kGateway);
  EXPECT_EQ(s->GatewayInterfaceIndex, 23u);
  EXPECT_EQ(s->GatewayInterfaceAlias, "VPN - VPN Client");
  EXPECT_EQ(s->GatewayAdapterGUID, options_.adapterGUID);
  EXPECT_EQ(s->GatewayAdapterName, "VPN Client Adapter - VPN");
  EXPECT_EQ(s->GatewayAdapterService, "Neo_VPN");
  EXPECT_TRUE(s->AppliesToGateway);
  EXPECT_EQ(s->ServiceName, "Neo_VPN");
  EXPECT_EQ(s->DisplayName, "VPN Client Adapter - VPN");
  EXPECT_EQ(s->State, "Running");
  EXPECT_EQ(s->Path, "C:\\Windows\\System32\\drivers\\Neo6_x64_VPN.sys");
  EXPECT_EQ(s->FileVersion, "4, 25, 0, 9658");
  const std::string bytes = testing::readFile(hostDriverPath());
  const auto digest = platform::sha256(bytes);
  // The hash is worked out here from the file's bytes, so the expectation does not lean on the
  // inspection's own file reading.
  EXPECT_EQ(s->DriverSHA256, hexEncode(std::span<const std::uint8_t>(digest.data(), digest.size())));
  // Only the length is checked: 20 characters fit a UTC time such as 2023-11-14T22:13:20Z.
  EXPECT_EQ(s->DriverDate.size(), 20u) << s->DriverDate;
  // The native way leaves the company empty; the script fills it, as the fallback test expects.
  EXPECT_TRUE(s->Company.empty());
  EXPECT_TRUE(s->Detected);
  EXPECT_TRUE(s->Risky);
  EXPECT_EQ(s->RiskReason, std::string(kRiskyVPNDriverReason) +
                               "; шлюз 127.0.101.1 обслуживается интерфейсом VPN - VPN Client (индекс 23)");
  EXPECT_TRUE(s->InspectError.empty());
  EXPECT_EQ(powershellRuns(), 0);
}

// Without a service value in the class entry, the name is built from the component id. It comes
// out as Neo_vpn and not Neo_VPN, yet the same driver file must be found.
TEST_F(VPNDriverInspectTest, AClassEntryWithoutServiceIsReadThroughItsComponentId) {
  install({.classServiceValue = false});
  auto s = inspectVPNGatewayDriverRiskNative(kGateway);
  ASSERT_TRUE(s) << s.error().message();
  // The component id's own spelling after "neoadapter_".
  EXPECT_EQ(s->GatewayAdapterService, "Neo_vpn");
  EXPECT_EQ(s->ServiceName, "Neo_vpn");
  EXPECT_EQ(s->Path, "C:\\Windows\\System32\\drivers\\Neo6_x64_VPN.sys");
  EXPECT_TRUE(s->Risky);
}

// The version is one build above the risky 9658 and the service is stopped. The driver still
// counts as detected; only the risk and its reason go away. Both conditions change together, so
// this test does not show which one decides.
TEST_F(VPNDriverInspectTest, ANewerDriverAndAStoppedServiceAreNotRisky) {
  install({.driverVersion = {4, 25, 0, 9659}, .driverRunning = false});
  auto s = inspectVPNGatewayDriverRiskNative(kGateway);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->FileVersion, "4, 25, 0, 9659");
  EXPECT_EQ(s->State, "Stopped");
  EXPECT_TRUE(s->Detected);
  EXPECT_FALSE(s->Risky);
  EXPECT_TRUE(s->RiskReason.empty());
}

// An adapter of another maker is a full answer and not a failure, so the fallback must not start.
// The interface and adapter fields are filled, while the driver fields stay empty although the VPN
// client is installed.
TEST_F(VPNDriverInspectTest, AnAdapterOfAnotherMakerRunsNoPowerShell) {
  install();
  // The machine's Ethernet adapter serves the gateway 127.0.10.1.
  auto network = machine_.readState(winsim::Doc::network).value();
  // The new class entry carries this adapter's own GUID, which ties the service E1G60 to interface
  // 6.
  const std::string ethernet = network["adapters"][0]["guid"];
  ASSERT_TRUE(winsim::addAdapterClassEntry(
      machine_, {"0001", ethernet, "pci\\ven_8086&dev_100e", "Intel(R) PRO/1000 MT Network Connection", "E1G60"}));
  const VPNDriverRiskStatus s = inspectVPNGatewayDriverRisk(*runner_, "127.0.10.1");
  EXPECT_EQ(s.GatewayInterfaceIndex, 6u);
  EXPECT_EQ(s.GatewayInterfaceAlias, "Ethernet");
  EXPECT_EQ(s.GatewayAdapterService, "E1G60");
  EXPECT_EQ(s.GatewayAdapterName, "Intel(R) PRO/1000 MT Network Connection");
  EXPECT_FALSE(s.AppliesToGateway);
  EXPECT_FALSE(s.Detected);
  EXPECT_FALSE(s.Risky);
  EXPECT_TRUE(s.ServiceName.empty());
  EXPECT_TRUE(s.Path.empty());
  EXPECT_TRUE(s.InspectError.empty());
  EXPECT_EQ(powershellRuns(), 0);
}

// Breaks the native inspection one step further each time: the address check, then the adapter
// lookup, then the registry class. Each error must name the step that failed.
TEST_F(VPNDriverInspectTest, NativeFailuresNameTheirStep) {
  install();
  struct Case {
    const char* gateway;
    const char* error;
  } cases[] = {
      {"fe80::1", "VPN gateway must be a valid IPv4 address"},
      {"vpn.example", "VPN gateway must be a valid IPv4 address"},
      {"", "VPN gateway must be a valid IPv4 address"},
  };
  for (const Case& c : cases) {
    auto s = inspectVPNGatewayDriverRiskNative(c.gateway);
    ASSERT_FALSE(s) << c.gateway;
    EXPECT_EQ(s.error().message(), c.error);
  }
  // A route to an interface that no adapter has.
  ASSERT_TRUE(machine_.withState(winsim::Doc::network, [](json& doc) -> Status {
    doc["routes"].push_back({{"family", "ipv4"},
                             {"destination", "127.0.77.0"},
                             {"prefixLength", 24},
                             {"nextHop", "0.0.0.0"},
                             {"ifIndex", 41},
                             {"metric", 1},
                             {"persistent", false}});
    return {};
  }));
  auto missing = inspectVPNGatewayDriverRiskNative("127.0.77.1");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "adapter with interface index 41 was not found");
  // The route and adapter of kGateway are still there, so this call gets as far as the registry.
  removeClassKeys();
  auto unregistered = inspectVPNGatewayDriverRiskNative(kGateway);
  ASSERT_FALSE(unregistered);
  EXPECT_EQ(unregistered.error().message(),
            "open network adapter registry class: The system cannot find the file specified.");
}

// Passed in place of the native inspection, it fails for any gateway, which forces the script to
// run while the machine stays intact.
Result<VPNDriverRiskStatus> nativeFails(std::string_view) { return fail("GetAdaptersAddresses: boom"); }

// The script must reach the same verdict as the native way, though its details are spelled
// differently: the version reads 4.25.0.9658 with dots instead of commas, and the risk check has
// to recognise both.
TEST_F(VPNDriverInspectTest, TheScriptAnswersWhenTheNativeInspectionFails) {
  install();
  const VPNDriverRiskStatus s = inspectVPNGatewayDriverRisk(*runner_, kGateway, nativeFails);
  EXPECT_EQ(powershellRuns(), 1);
  EXPECT_TRUE(s.InspectError.empty()) << s.InspectError;
  EXPECT_EQ(s.Gateway, kGateway);
  EXPECT_EQ(s.GatewayInterfaceIndex, 23u);
  EXPECT_EQ(s.GatewayAdapterGUID, options_.adapterGUID);
  EXPECT_EQ(s.ServiceName, "Neo_VPN");
  EXPECT_EQ(s.State, "Running");
  EXPECT_EQ(s.Path, "C:\\Windows\\System32\\drivers\\Neo6_x64_VPN.sys");
  EXPECT_EQ(s.FileVersion, "4.25.0.9658");
  EXPECT_FALSE(s.Company.empty());
  // Longer than the native date: 28 characters fit a time with seven decimals, such as
  // 2023-11-14T22:13:20.0000000Z.
  EXPECT_EQ(s.DriverDate.size(), 28u) << s.DriverDate;
  EXPECT_EQ(s.DriverSHA256.size(), 64u);
  EXPECT_TRUE(s.Risky);
  EXPECT_TRUE(s.RiskReason.ends_with("(индекс 23)")) << s.RiskReason;
}

// The risky driver is installed here as well, but the gateway is served by interface 6, so the
// driver must not be held against it.
TEST_F(VPNDriverInspectTest, TheScriptClearsTheVerdictForAnotherAdapter) {
  install();
  const VPNDriverRiskStatus s = inspectVPNGatewayDriverRisk(*runner_, "127.0.10.1", nativeFails);
  EXPECT_EQ(powershellRuns(), 1);
  EXPECT_TRUE(s.InspectError.empty()) << s.InspectError;
  EXPECT_EQ(s.GatewayInterfaceIndex, 6u);
  EXPECT_FALSE(s.AppliesToGateway);
  EXPECT_FALSE(s.Detected);
  EXPECT_FALSE(s.Risky);
}

// When both ways fail, InspectError carries both messages, native first, and the result still
// names the gateway but is not marked risky.
TEST_F(VPNDriverInspectTest, FailuresOfBothWaysAreJoined) {
  install();
  const VPNDriverRiskStatus v6 = inspectVPNGatewayDriverRisk(*runner_, "::1");
  EXPECT_EQ(v6.InspectError,
            "native inspection: VPN gateway must be a valid IPv4 address; PowerShell fallback: VPN gateway must be a "
            "valid IPv4 address");
  EXPECT_EQ(v6.Gateway, "::1");
  EXPECT_FALSE(v6.Risky);
  // The fallback refuses the address before starting PowerShell, so its part of the message comes
  // without a run.
  EXPECT_EQ(powershellRuns(), 0);

  // This rule makes PowerShell exit with code 1; the error then holds its output followed by the
  // exit status.
  testing::writeFile(machine_.faultsPath(), R"({"rules":[{"program":"powershell.exe","action":"fail",
      "exit_code":1,"output":"Find-NetRoute : Access denied"}]})");
  const VPNDriverRiskStatus failed = inspectVPNGatewayDriverRisk(*runner_, kGateway, nativeFails);
  EXPECT_TRUE(
      failed.InspectError.starts_with("native inspection: GetAdaptersAddresses: boom; PowerShell fallback: "
                                      "Find-NetRoute : Access denied exit status 1"))
      << failed.InspectError;
  EXPECT_FALSE(failed.Risky);
  EXPECT_EQ(failed.Gateway, kGateway);
  EXPECT_TRUE(failed.Path.empty());
}

// The limit itself is still allowed: a file of exactly kVPNDriverHashLimit bytes gives the 64 hex
// digits of a SHA-256, while one byte more gives an empty string. A missing file gives an empty
// string too, so callers cannot tell the two apart.
TEST_F(VPNDriverInspectTest, TheDriverHashStopsAtThirtyTwoMebibytes) {
  install();
  std::filesystem::resize_file(hostDriverPath(), kVPNDriverHashLimit);
  EXPECT_EQ(driverFileSHA256(winsim::vpnDriverWindowsPath(options_)).size(), 64u);
  std::filesystem::resize_file(hostDriverPath(), kVPNDriverHashLimit + 1);
  EXPECT_EQ(driverFileSHA256(winsim::vpnDriverWindowsPath(options_)), "");
  EXPECT_EQ(driverFileSHA256("C:\\Windows\\missing.sys"), "");
}

}  // namespace
}  // namespace vk
