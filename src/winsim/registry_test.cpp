/*
 * Checks the registry functions on JSON documents built in memory, with no machine or file
 * involved. Values mostly go in through setRegistryValue and come back through getRegistryValue;
 * stored JSON is inspected directly where spelling or entry counts matter, and written by hand
 * where the setter would refuse the data. Lookups are judged on two levels: the result itself
 * tells whether the call succeeded, and the optional inside it whether a value was found.
 */
#include "winsim/registry.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace vk::winsim {
namespace {

using json = nlohmann::ordered_json;

constexpr const char* runKey = "HKLM\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// The fields not named keep their defaults, which the round-trip test relies on when it compares
// all of them.
RegValue sz(std::string s) { return RegValue{.type = RegType::sz, .text = std::move(s)}; }

TEST(RegistryTest, EveryTypeRoundTrips) {
  // Edge values: the largest REG_DWORD, a REG_QWORD too large for a double to hold exactly, an
  // empty string inside a list, and bytes that include zero and the high bit. The explicit length
  // 4 is needed because the literal starts with a zero byte.
  const RegValue values[] = {
      sz("\"C:\\Program Files\\Vardelkin\\Vardelkin.exe\" --tray"),
      RegValue{.type = RegType::dword, .number = 0xFFFFFFFFu},
      RegValue{.type = RegType::qword, .number = 0x1234567890ABCDEFull},
      RegValue{.type = RegType::multiSz, .strings = {"a", "", "кириллица"}},
      RegValue{.type = RegType::binary, .bytes = std::string("\x00\x7f\x80\xff", 4)},
  };
  for (const RegValue& v : values) {
    json reg = json::object();
    ASSERT_TRUE(setRegistryValue(reg, runKey, "Value", v)) << regTypeName(v.type);
    // Through the file's text form, as another process would read it.
    const json reread = json::parse(reg.dump());
    auto got = getRegistryValue(reread, runKey, "Value");
    ASSERT_TRUE(got && *got) << regTypeName(v.type);
    EXPECT_EQ((*got)->type, v.type);
    // All fields are compared whatever the type, so data landing in the wrong field would show.
    EXPECT_EQ((*got)->text, v.text);
    EXPECT_EQ((*got)->number, v.number);
    EXPECT_EQ((*got)->strings, v.strings);
    EXPECT_EQ((*got)->bytes, v.bytes);
  }
}

TEST(RegistryTest, NamesCompareWithoutRegardToCase) {
  json reg = json::object();
  // Uses the long hive name and a trailing backslash; the lookups below use neither.
  ASSERT_TRUE(setRegistryValue(reg, "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Cryptography\\", "MachineGuid", sz("g")));
  for (const auto& [key, name] : {std::pair{"HKLM\\SOFTWARE\\MICROSOFT\\cryptography", "machineguid"},
                                  std::pair{"hklm\\Software\\Microsoft\\Cryptography", "MACHINEGUID"}}) {
    auto got = getRegistryValue(reg, key, name);
    ASSERT_TRUE(got && *got) << key;
    EXPECT_EQ((*got)->text, "g");
  }
  // Overwriting through another spelling keeps one value with the first spelling.
  ASSERT_TRUE(setRegistryValue(reg, "HKLM\\SOFTWARE\\Microsoft\\Cryptography", "MACHINEGUID",
                               RegValue{.type = RegType::dword, .number = 7}));
  // Both spellings must lead to a single key entry, not two.
  ASSERT_EQ(reg["keys"].size(), 1u);
  ASSERT_EQ(reg["keys"][0]["values"].size(), 1u);
  EXPECT_EQ(reg["keys"][0]["values"][0]["name"], "MachineGuid");
  EXPECT_EQ(reg["keys"][0]["values"][0]["type"], "REG_DWORD");
  // HKCU is a hive of its own.
  EXPECT_FALSE(getRegistryValue(reg, "HKCU\\SOFTWARE\\Microsoft\\Cryptography", "MachineGuid").value());
}

TEST(RegistryTest, MissingKeysAndValuesAreEmpty) {
  json reg = json::object();
  // Here the document has no "keys" at all; the second lookup finds the key but not the value.
  EXPECT_FALSE(getRegistryValue(reg, runKey, "Vardelkin").value());
  ASSERT_TRUE(setRegistryValue(reg, runKey, "Other", sz("x")));
  EXPECT_FALSE(getRegistryValue(reg, runKey, "Vardelkin").value());
}

TEST(RegistryTest, BadKeysAndValuesAreRefused) {
  json reg = json::object();
  EXPECT_FALSE(setRegistryValue(reg, "HKXX\\Software", "v", sz("x")));
  EXPECT_FALSE(setRegistryValue(reg, "", "v", sz("x")));
  EXPECT_FALSE(setRegistryValue(reg, "\\SOFTWARE", "v", sz("x")));
  // One more than the largest REG_DWORD.
  EXPECT_FALSE(setRegistryValue(reg, runKey, "v", RegValue{.type = RegType::dword, .number = 0x100000000ull}));
  // The refused calls must not even leave an empty "keys" list behind.
  EXPECT_EQ(reg, json::object());
}

TEST(RegistryTest, MalformedStoredDataFails) {
  // Each entry breaks one rule of decoding, from a number stored as text, through one past the
  // range and odd or non-hex digits, to an unknown type and absent data.
  const char* entries[] = {
      R"({"name": "v", "type": "REG_DWORD", "data": "12"})",
      R"({"name": "v", "type": "REG_DWORD", "data": 4294967296})",
      R"({"name": "v", "type": "REG_DWORD", "data": -1})",
      R"({"name": "v", "type": "REG_BINARY", "data": "abc"})",
      R"({"name": "v", "type": "REG_BINARY", "data": "zz"})",
      R"({"name": "v", "type": "REG_MULTI_SZ", "data": ["a", 1]})",
      R"({"name": "v", "type": "REG_EXPAND_WHATEVER", "data": ""})",
      R"({"name": "v", "type": "REG_SZ"})",
  };
  for (const char* entry : entries) {
    const json reg = {{"keys", json::array({{{"path", runKey}, {"values", json::array({json::parse(entry)})}}})}};
    // The call itself must fail. An empty optional would mean a missing value, and would count as
    // success here.
    EXPECT_FALSE(getRegistryValue(reg, runKey, "v")) << entry;
  }
}

}  // namespace
}  // namespace vk::winsim
