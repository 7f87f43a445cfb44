/*
 * Each test writes a faults.json into the machine's folder and then asks takeProgramFault or
 * takeFileFault what fires for one run or one file operation. Matching calls advance counters that
 * live beside the rules, so the order of the expectations inside a test is part of what it checks.
 * The fixture's take reduces a program's result to the action's name, with "-" for nothing, so a
 * case reads as one text. Where the exit code, the output or the error message matters, the test
 * calls takeProgramFault itself.
 */
#include "winsim/faults.h"

#include <gtest/gtest.h>

#include "support/machine_fixture.h"

namespace vk::winsim {
namespace {

using vk::testing::writeFile;

class FaultsTest : public MachineTest {
 protected:
  void SetUp() override { machine_ = openMachine(); }
  // Replaces the whole file, so a test can call it again to change the rules halfway through.
  void rules(const std::string& json) { writeFile(machine_.faultsPath(), json); }
  // The action that fires for this run, or "-" for none.
  std::string take(const std::string& program, const std::vector<std::string>& args) {
    auto f = takeProgramFault(machine_, program, args);
    // EXPECT is used because the ASSERT macros return no value and this method returns a text. A
    // refused rules file therefore marks the test as failed and still comes back as "-".
    EXPECT_TRUE(f) << f.error().message();
    // Two layers are checked: the Result fails when the rules could not be used, and the optional
    // inside it is empty when no rule fired.
    if (!f || !*f) return "-";
    return std::string(faultActionName((*f)->action));
  }

  // Only a starting value for the member; SetUp puts the opened machine in its place before the
  // test body runs.
  Machine machine_ = Machine::at("");
};

TEST_F(FaultsTest, NoRulesFileMeansNoFaults) { EXPECT_EQ(take("netsh.exe", {"interface"}), "-"); }

TEST_F(FaultsTest, RulesMatchProgramAndArguments) {
  // The text form may span arguments: "interface", "ipv4", "set", "dnsservers" join to "interface
  // ipv4 set dnsservers", which contains "set dnsservers", while the same run with "show" does
  // not. The rule for sc has no args_contains and so matches even a run without arguments.
  rules(R"({"rules": [
    {"program": "NETSH", "args_contains": "set dnsservers", "action": "hang"},
    {"program": "route.exe", "args_contains": ["ADD", "127.0.0.9"], "action": "noop"},
    {"program": "sc", "action": "kill_caller_after"}
  ]})");
  struct Case {
    const char* program;
    std::vector<std::string> args;
    const char* action;
  } cases[] = {
      {"netsh.exe", {"interface", "ipv4", "set", "dnsservers", "name=6"}, "hang"},
      {"Netsh.EXE", {"interface", "ipv4", "set", "dnsservers"}, "hang"},
      {"netsh.exe", {"interface", "ipv4", "show", "dnsservers"}, "-"},
      {"route.exe", {"ADD", "127.0.0.9", "MASK", "255.255.255.255"}, "noop"},
      // A list names whole arguments: a longer one does not count.
      {"route.exe", {"ADD", "127.0.0.99"}, "-"},
      {"route.exe", {"DELETE", "127.0.0.9"}, "-"},
      {"sc.exe", {}, "kill_caller_after"},
      {"ping.exe", {"set dnsservers"}, "-"},
  };
  // No rule here has an nth, so the runs do not influence each other and the cases may stand in
  // any order.
  for (const Case& c : cases) EXPECT_EQ(take(c.program, c.args), c.action) << c.program;
}

TEST_F(FaultsTest, NthCountsMatchingRunsOnly) {
  rules(R"({"rules": [{"program": "ipconfig.exe", "args_contains": "/flushdns", "nth": 2, "action": "fail"}]})");
  EXPECT_EQ(take("ipconfig.exe", {"/flushdns"}), "-");
  EXPECT_EQ(take("ipconfig.exe", {"/all"}), "-");  // does not match, does not count
  // The second matching run: the count went to 1 on the first /flushdns, stayed there for /all and
  // reaches 2 here. The run after it makes 3, which is past nth, so the rule fires just once.
  EXPECT_EQ(take("ipconfig.exe", {"/flushdns"}), "fail");
  EXPECT_EQ(take("ipconfig.exe", {"/flushdns"}), "-");
}

TEST_F(FaultsTest, EveryRunWithoutNthAndFirstFiringRuleWins) {
  // Both rules match each run, but the first one fires only on its second match. Run 1 counts 1 of
  // 2 there and falls through to "fail", run 2 fires "hang" ahead of the second rule, and run 3 is
  // past nth and falls through again.
  rules(R"({"rules": [
    {"program": "reg.exe", "nth": 2, "action": "hang"},
    {"program": "reg.exe", "action": "fail", "exit_code": 5, "output": "ERROR: Access is denied.\r\n"}
  ]})");
  auto first = takeProgramFault(machine_, "reg.exe", {"query"});
  // ASSERT, because the lines below dereference both layers.
  ASSERT_TRUE(first && *first);
  EXPECT_EQ((*first)->action, FaultAction::fail);
  EXPECT_EQ((*first)->exitCode, 5);
  EXPECT_EQ((*first)->output, "ERROR: Access is denied.\r\n");
  EXPECT_EQ(take("reg.exe", {}), "hang");
  EXPECT_EQ(take("reg.exe", {}), "fail");
}

TEST_F(FaultsTest, CountersRestartWhenTheRulesChange) {
  rules(R"({"rules": [{"program": "sc.exe", "nth": 2, "action": "fail"}]})");
  EXPECT_EQ(take("sc.exe", {}), "-");
  rules(R"({"rules": [{"program": "sc.exe", "nth": 2, "action": "hang"}]})");
  // A count of 1 kept from the old rules would make this the second match and fire "hang" one run
  // too early.
  EXPECT_EQ(take("sc.exe", {}), "-");
  EXPECT_EQ(take("sc.exe", {}), "hang");
}

TEST_F(FaultsTest, BadRulesFilesAreRefusedWithTheReason) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"[]", "must be an object"},
      {"{oops", "invalid JSON"},
      {R"({"rules": {}})", "\"rules\" must be a list"},
      {R"({"rulez": []})", "unknown field \"rulez\""},
      {R"({"rules": [{"action": "fail"}]})", "\"program\" must be a non-empty text"},
      {R"({"rules": [{"program": "sc.exe", "action": "explode"}]})", "unknown action \"explode\""},
      {R"({"rules": [{"program": "sc.exe", "action": "fail", "nth": -1}]})", "\"nth\" must be a whole number"},
      {R"({"rules": [{"program": "sc.exe", "action": "fail", "nth": 1.5}]})", "\"nth\" must be a whole number"},
      {R"({"rules": [{"program": "sc.exe", "action": "hang", "exit_code": 2}]})", "belongs to the action \"fail\""},
      {R"({"rules": [{"program": "sc.exe", "action": "fail", "exit_code": 0}]})", "from 1 to 255"},
      {R"({"rules": [{"program": "sc.exe", "action": "fail", "args_contains": 3}]})", "\"args_contains\" must be"},
      {R"({"rules": [{"program": "sc.exe", "action": "fail", "when": 1}]})", "unknown field \"when\""},
      {R"({"file_hooks": [{"path_suffix": "x", "op": "delete", "action": "fail"}]})", "\"op\" must be"},
      {R"({"file_hooks": [{"path_suffix": "x", "op": "write", "action": "hang"}]})", "a file hook's action is"},
      {R"({"file_hooks": [{"path_suffix": "x", "op": "remove", "action": "noop"}]})", "a file hook's action is"},
  };
  for (const Case& c : cases) {
    rules(c.text);
    // The run itself is plain; the file alone decides the outcome. The file_hooks cases show that
    // the whole document is checked, even the part a program run does not use.
    const auto f = takeProgramFault(machine_, "sc.exe", {});
    // Stops at the first file that is accepted, since the checks below read the error.
    ASSERT_FALSE(f) << c.text;
    EXPECT_NE(f.error().message().find(c.error), std::string::npos) << c.text << " -> " << f.error().message();
    EXPECT_NE(f.error().message().find("faults.json"), std::string::npos) << f.error().message();
  }
}

TEST_F(FaultsTest, FileHooksMatchSuffixOperationAndNth) {
  // Two hooks share the suffix dns_backup.json and differ only in the operation, so the calls
  // below show that path and operation must both match.
  rules(R"({"file_hooks": [
    {"path_suffix": "dns_backup.json", "op": "rename", "action": "fail"},
    {"path_suffix": ".tmp", "op": "write", "nth": 2, "action": "fail"},
    {"path_suffix": "dns_backup.json", "op": "remove", "action": "kill_caller_before"},
    {"path_suffix": "dns_guard.json", "op": "write", "nth": 1, "action": "kill_caller_after"}
  ]})");
  const std::string dir = machine_.dir();
  auto take = [&](std::string_view path, FileOp op) {
    const auto action = takeFileFault(dir, path, op).value();
    return action ? std::string(faultActionName(*action)) : std::string("-");
  };
  EXPECT_EQ(take("/p/dns_backup.json", FileOp::rename), "fail");
  EXPECT_EQ(take("/p/dns_backup.json", FileOp::write), "-");
  // The suffix has to end the path; finding it in the middle is not enough.
  EXPECT_EQ(take("/p/dns_backup.json.bak", FileOp::rename), "-");
  EXPECT_EQ(take("/p/.settings-1.tmp", FileOp::write), "-");
  // The count belongs to the hook and not to a path: three different .tmp files are matches 1, 2
  // and 3, and the second one fails.
  EXPECT_EQ(take("/p/.settings-2.tmp", FileOp::write), "fail");
  EXPECT_EQ(take("/p/.settings-3.tmp", FileOp::write), "-");
  EXPECT_EQ(take("/p/dns_backup.json", FileOp::remove), "kill_caller_before");
  EXPECT_EQ(take("/p/dns_guard.json", FileOp::write), "kill_caller_after");
  // The second matching write, past an nth of 1.
  EXPECT_EQ(take("/p/dns_guard.json", FileOp::write), "-");
  EXPECT_EQ(take("/p/dns_guard.json", FileOp::remove), "-");
  // A folder without a rules file, or none at all, hooks nothing.
  EXPECT_FALSE(takeFileFault(temp_.file("nowhere"), "/p/dns_backup.json", FileOp::rename).value());
}

TEST_F(FaultsTest, CanonicalProgramNames) {
  EXPECT_EQ(canonicalProgramName("NETSH"), "netsh.exe");
  EXPECT_EQ(canonicalProgramName("PowerShell.EXE"), "powershell.exe");
  // Without the dot this is a plain name and not an extension, so ".exe" is still appended.
  EXPECT_EQ(canonicalProgramName("exe"), "exe.exe");
}

}  // namespace
}  // namespace vk::winsim
