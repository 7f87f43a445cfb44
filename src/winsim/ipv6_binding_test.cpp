// The adapters' TCP/IPv6 binding in the network model and the stand-in's binding scripts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "support/machine_fixture.h"
#include "winsim/network_model.h"

namespace vk::winsim {
namespace {

using json = nlohmann::ordered_json;

// Builds one adapter whose index sets both ifIndex and the last two digits of the GUID, as 10 +
// index: index 3 gives a GUID ending in 01066213. The GUID keeps its length only while that sum
// has two digits.
json adapter(int index, const json& bindings) {
  json a = {{"guid", "{6B29FC40-CA47-1067-B31D-00DD010662" + std::to_string(10 + index) + "}"},
            {"ifIndex", index},
            {"alias", "Ethernet " + std::to_string(index)},
            {"status", "Up"},
            {"ipv4", {{"enabled", true}}},
            {"ipv6", {{"enabled", true}}}};
  // A null leaves the field out altogether, which the model reads differently from an empty
  // object.
  if (!bindings.is_null()) a["bindings"] = bindings;
  return a;
}

TEST(IPv6BindingModelTest, WithoutAnEnabledBindingThereIsNoIPv6Interface) {
  // The four adapters cover an absent bindings field (counts as bound), a binding that is on, one
  // that is off, and an empty object, which means the adapter has no such binding.
  json network = {{"adapters",
                   {adapter(1, nullptr), adapter(2, {{"ms_tcpip6", true}}), adapter(3, {{"ms_tcpip6", false}}),
                    adapter(4, json::object())}}};
  auto sims = simAdapters(network);
  ASSERT_TRUE(sims) << sims.error().message();
  const std::optional<bool> want[] = {true, true, false, std::nullopt};
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*sims)[i].tcpip6Binding, want[i]) << i;
    // Every adapter's ipv6 block says enabled, so a false here comes from the binding alone. An
    // empty optional is not equal to true, so adapter 4 expects false as well.
    EXPECT_EQ((*sims)[i].ipv6.enabled, want[i] == true) << i;
  }

  // The GUID is in lower case while the document holds upper case, so the lookup has to ignore
  // case.
  ASSERT_TRUE(simSetTCPIP6Binding(network, "{6b29fc40-ca47-1067-b31d-00dd01066213}", true));
  EXPECT_EQ(network["adapters"][2]["bindings"]["ms_tcpip6"], true);
  const Status none = simSetTCPIP6Binding(network, "{6B29FC40-CA47-1067-B31D-00DD01066214}", true);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().message(),
            "No MSFT_NetAdapterBindingSettingData objects found with property 'ComponentID' equal to 'ms_tcpip6'.  "
            "Verify the value of the property and retry.");
  // The refused change must not leave a new binding behind in the document.
  EXPECT_FALSE(network["adapters"][3]["bindings"].contains("ms_tcpip6"));

  // A binding must be a boolean and the bindings an object; other types fail the whole read.
  EXPECT_FALSE(simAdapters({{"adapters", {adapter(1, {{"ms_tcpip6", "on"}})}}}));
  EXPECT_FALSE(simAdapters({{"adapters", {adapter(1, json::array())}}}));
}

class IPv6BindingStandInTest : public MachineTest {
 protected:
  // The script travels as a single argument after -Command, line breaks included.
  platform::ProcessOutcome powershell(const std::string& script) {
    return runner_->run({.program = "powershell.exe", .args = {"-NoProfile", "-NonInteractive", "-Command", script}});
  }
  std::unique_ptr<platform::ProcessRunner> runner_ = platform::makeProcessRunner();
};

TEST_F(IPv6BindingStandInTest, ScriptsWithoutTheirValuesAreRefused) {
  (void)openMachine();
  // The first line of each script names the operation; what follows lacks a value it needs, puts a
  // non-number in the list or gives a negative index.
  for (const char* script :
       {"# vardelkin:dns-ipv6-inspect\n$items = @()", "# vardelkin:dns-ipv6-inspect\n$indexes = @(6,x)",
        "# vardelkin:dns-ipv6-enable\n$indexes = 6", "# vardelkin:dns-ipv6-disable\n$index = 6",
        "# vardelkin:dns-ipv6-disable\n$index = -6\n$guid = 'a'"}) {
    const platform::ProcessOutcome out = powershell(script);
    EXPECT_EQ(out.exitCode, 1) << script;
    EXPECT_NE(out.output.find("winsim: the TCP/IPv6 script has no valid"), std::string::npos) << out.output;
  }
}

TEST_F(IPv6BindingStandInTest, TheInspectionNamesAnIndexWithoutAdapter) {
  (void)openMachine();
  // 6 is the index of the default machine's adapter and 40 belongs to none. The run still exits
  // with 0, as the unknown index becomes a row of its own.
  const platform::ProcessOutcome out = powershell("# vardelkin:dns-ipv6-inspect\n$indexes = @(6,40)");
  ASSERT_EQ(out.exitCode, 0) << out.output;
  const json got = json::parse(out.output);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0]["interface_alias"], "Ethernet");
  EXPECT_EQ(got[0]["enabled"], true);
  // Comparing the dumped text also pins the order of the fields, which ordered_json keeps.
  EXPECT_EQ(got[1].dump(),
            R"({"interface_index":40,"interface_alias":"#40","adapter_status":"Не найден","detected":false,)"
            R"("enabled":false,"interface_guid":""})");
}

}  // namespace
}  // namespace vk::winsim
