// reg.exe "import" into the machine's registry, started as the system starts it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "platform/process.h"
#include "support/machine_fixture.h"
#include "winsim/journal.h"
#include "winsim/registry.h"

namespace vk::winsim {
namespace {

using json = nlohmann::ordered_json;
using platform::ProcessOutcome;

// The short hive spelling. The first import file below spells the same key with
// HKEY_LOCAL_MACHINE, so finding its values through this constant relies on both spellings
// resolving to one key.
constexpr const char* kTriggers = "HKLM\\SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\TriggerInfo";

// Text as "reg export" writes it: UTF-16LE with its byte-order mark.
std::string utf16(std::string_view ascii) {
  // The two bytes FF FE are the little-endian byte-order mark.
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    // The low byte comes first and the high byte is zero, so "A" becomes 41 00. This holds for
    // ASCII input only.
    out += c;
    out += '\0';
  }
  return out;
}

// Runs reg.exe through the platform's process runner, then judges it by its exit code, its output
// and the registry document read back from the machine.
class RegStandInTest : public MachineTest {
 protected:
  void SetUp() override { machine_ = openMachine(); }
  ProcessOutcome reg(const std::vector<std::string>& args) {
    ProcessOutcome out = runner_->run({.program = "reg.exe", .args = args});
    // Checks only that the program started. A non-zero exit code is left to the caller, since the
    // refusal cases expect one.
    EXPECT_FALSE(out.startError);
    return out;
  }
  std::optional<RegValue> value(const std::string& key, const std::string& name) {
    // Read again on each call, so that the result reflects the latest import.
    auto doc = machine_.readState(Doc::registry);
    EXPECT_TRUE(doc);
    auto v = getRegistryValue(*doc, key, name);
    EXPECT_TRUE(v) << v.error().message();
    // A missing value comes back empty without failing the test, which lets callers assert that it
    // is absent. A malformed one has already been reported by the check above.
    return v ? *v : std::nullopt;
  }

  // A placeholder until SetUp assigns the opened machine.
  Machine machine_ = Machine::at("");
  std::unique_ptr<platform::ProcessRunner> runner_ = platform::makeProcessRunner();
};

TEST_F(RegStandInTest, ImportsAnExportedTriggerFile) {
  const std::string file = temp_.file("triggers.reg");
  testing::writeFile(file,
                     utf16("Windows Registry Editor Version 5.00\r\n\r\n"
                           "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\TriggerInfo]\r\n"
                           "\r\n"
                           "[HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\TriggerInfo\\0]\r\n"
                           "\"Type\"=dword:00000007\r\n"
                           "\"Action\"=dword:00000001\r\n"
                           "\"GUID\"=hex:67,d1,90,bc,70,94,39,41,a9,ba,be,0b,\\\r\n"
                           "  bb,f5,b7,4d\r\n"
                           "\"Data0\"=hex:36,00,34,00\r\n"
                           "\"Note\"=\"say \\\"hi\\\" C:\\\\x\"\r\n"
                           "\"Names\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
                           "\"Big\"=hex(b):01,00,00,00,00,00,00,00\r\n"
                           "@=\"default\"\r\n"));
  ProcessOutcome out = reg({"import", file});
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(out.output, "The operation completed successfully.\r\n");
  // The subkey that holds the values; the parent key has none in the file.
  const std::string key = std::string(kTriggers) + "\\0";
  EXPECT_EQ(value(key, "Type").value().number, 7u);
  // The name is looked up in lower case though the file has "GUID". The 16 bytes are the 12 before
  // the line continuation and the 4 after it.
  EXPECT_EQ(value(key, "guid").value().bytes,
            std::string("\x67\xd1\x90\xbc\x70\x94\x39\x41\xa9\xba\xbe\x0b\xbb\xf5\xb7\x4d", 16));
  // Plain hex: stays binary, even though 36 00 34 00 would also read as UTF-16 text.
  EXPECT_EQ(value(key, "Data0").value().type, RegType::binary);
  EXPECT_EQ(value(key, "Note").value().text, "say \"hi\" C:\\x");
  // The data is UTF-16LE: 61 00, 00 00 ends "a"; 62 00, 00 00 ends "b"; the last 00 00 closes the
  // list and adds no string.
  EXPECT_EQ(value(key, "Names").value().strings, (std::vector<std::string>{"a", "b"}));
  // hex(b) is eight bytes, lowest first, so a leading 01 gives 1.
  EXPECT_EQ(value(key, "Big").value().number, 1u);
  // The "@" line sets the key's default value, which is stored under the empty name.
  EXPECT_EQ(value(key, "").value().text, "default");
  auto doc = machine_.readState(Doc::registry);
  // A section without values must still create its key.
  EXPECT_TRUE(hasRegistryKey(*doc, kTriggers).value());

  // Deletions: a value, then the whole tree.
  testing::writeFile(file, "REGEDIT4\r\n\r\n[" + key + "]\r\n\"Type\"=-\r\n");
  // This file is plain ASCII under the older header, so the import must take both encodings and
  // both headers.
  EXPECT_EQ(reg({"import", file}).exitCode, 0);
  EXPECT_FALSE(value(key, "Type"));
  EXPECT_TRUE(value(key, "Action"));
  testing::writeFile(file, "Windows Registry Editor Version 5.00\n\n[-" + std::string(kTriggers) + "]\n");
  // Also covers an upper-case verb, bare line feeds and an extra /reg:64 argument.
  EXPECT_EQ(reg({"IMPORT", file, "/reg:64"}).exitCode, 0);
  doc = machine_.readState(Doc::registry);
  EXPECT_FALSE(hasRegistryKey(*doc, kTriggers).value());
  EXPECT_FALSE(hasRegistryKey(*doc, key).value());
  // A key outside the deleted tree must survive. This test did not create it, so it comes with the
  // opened machine.
  EXPECT_TRUE(hasRegistryKey(*doc, "HKLM\\SOFTWARE\\Microsoft\\Cryptography").value());
}

TEST_F(RegStandInTest, RefusalsChangeNothing) {
  const std::string file = temp_.file("bad.reg");
  struct Case {
    const char* name;
    std::optional<std::string> content;  // nullopt: no file
    std::vector<std::string> args;
    std::string output;
  };
  // Valid lines without a header: refused as they stand, and reused after a header to show that
  // good lines do not rescue a bad file.
  const std::string good = "[" + std::string(kTriggers) + "]\r\n\"Type\"=dword:00000007\r\n";
  const Case cases[] = {
      {"no file",
       std::nullopt,
       {"import", file},
       "ERROR: Error opening the file. There may be a disk or file system error.\r\n"},
      {"no header", good, {"import", file}, "ERROR: Error accessing the registry.\r\n"},
      {"a bad line after good ones",
       "Windows Registry Editor Version 5.00\r\n" + good + "\"Type\"=dword:7\r\n",
       {"import", file},
       "ERROR: Error accessing the registry.\r\n"},
      {"a value before any key",
       "REGEDIT4\r\n\"Type\"=dword:00000007\r\n" + good,
       {"import", file},
       "ERROR: Error accessing the registry.\r\n"},
      {"an unknown option",
       "REGEDIT4\r\n" + good,
       {"import", file, "/force"},
       "ERROR: Invalid syntax.\r\nType \"REG IMPORT /?\" for usage.\r\n"},
      {"no file name",
       "REGEDIT4\r\n" + good,
       {"import"},
       "ERROR: Invalid syntax.\r\nType \"REG IMPORT /?\" for usage.\r\n"},
  };
  // One snapshot serves all the cases, because none of them may change the document. In the
  // bad-line case, an import that applied lines as it read them would already have stored 7.
  const json before = machine_.readState(Doc::registry).value();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removed first, so that the case without content really finds no file.
    std::filesystem::remove(file);
    if (c.content) testing::writeFile(file, *c.content);
    ProcessOutcome out = reg(c.args);
    EXPECT_EQ(out.exitCode, 1);
    EXPECT_EQ(out.output, c.output);
    EXPECT_EQ(machine_.readState(Doc::registry).value(), before);
  }
  auto journal = readJournal(machine_);
  ASSERT_TRUE(journal);
  // Refused runs are journalled too, one entry each. The size is asserted before front(), which
  // needs a non-empty list.
  ASSERT_EQ(journal->size(), std::size(cases));
  EXPECT_EQ(journal->front().program, "reg.exe");
}

}  // namespace
}  // namespace vk::winsim
