// The stand-in programs as the system meets them: started by the platform's runner from the
// machine's bin folder, answering from the state, journaling, and obeying fault rules.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/process.h"
#include "support/host_process.h"
#include "support/machine_fixture.h"
#include "winsim/change_counter.h"
#include "winsim/demo_machine.h"
#include "winsim/journal.h"
#include "winsim/machine_processes.h"
#include "winsim/process_table.h"

namespace vk::winsim {
namespace {

using namespace std::chrono_literals;
using platform::ProcessOutcome;

// Goes before each script sent by powershell(). It ends without a line break, so the script's "#
// vardelkin:" tag stands in the middle of a line and must still be found there. The journal test
// expects this text back word for word.
const std::string preamble =
    "$ErrorActionPreference='Stop'; $enc = New-Object System.Text.UTF8Encoding $false; [Console]::OutputEncoding = "
    "$enc; $OutputEncoding = $enc; ";

// The complete output of a successful flush, with Windows line ends. Tests compare it whole, so an
// extra or missing line fails them.
const std::string flushed = "Windows IP Configuration\r\n\r\nSuccessfully flushed the DNS Resolver Cache.\r\n";

class StandInTest : public MachineTest {
 protected:
  void SetUp() override { machine_ = openMachine(); }

  // Runs a program through the platform's runner and records a test failure if it could not be
  // started. Callers therefore look only at the exit code, the output and the timeout flag.
  ProcessOutcome run(const std::string& program, const std::vector<std::string>& args,
                     std::chrono::milliseconds timeout = 0ms) {
    ProcessOutcome out = runner_->run({.program = program, .args = args, .timeout = timeout});
    EXPECT_FALSE(out.startError) << program << ": " << out.startError->message();
    return out;
  }
  // As the system runs its PowerShell scripts.
  ProcessOutcome powershell(const std::string& script, std::chrono::milliseconds timeout = 0ms) {
    return run("powershell.exe",
               {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", preamble + script}, timeout);
  }
  void rules(const std::string& text) { vk::testing::writeFile(machine_.faultsPath(), text); }
  // An unreadable journal is recorded as a failure and returned as empty, so the caller goes on;
  // check the size before indexing.
  std::vector<JournalEntry> journal() {
    auto entries = readJournal(machine_);
    EXPECT_TRUE(entries) << entries.error().message();
    return entries ? *entries : std::vector<JournalEntry>{};
  }

  // Only fills the member until SetUp assigns the opened machine.
  Machine machine_ = Machine::at("");
  std::unique_ptr<platform::ProcessRunner> runner_ = platform::makeProcessRunner();
};

// The value comes from the "# json:" line and is printed as written, spaces included, with a
// Windows line end added. The cmdlet line below it adds nothing to the output.
TEST_F(StandInTest, EchoJsonPrintsTheScriptsValue) {
  const ProcessOutcome out = powershell(
      "# vardelkin:echo-json\n# json: {\"InterfaceIndex\": 6, \"Name\": \"Ethernet\"}\n"
      "Get-DnsClientServerAddress | ConvertTo-Json");
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(out.output, "{\"InterfaceIndex\": 6, \"Name\": \"Ethernet\"}\r\n");
}

// The message is built from the name of the script's first command and the text of the "# error:"
// line. Neither the JSON value nor the later Write-Output may appear, because a real script with
// ErrorActionPreference set to Stop would end at the first error.
TEST_F(StandInTest, FailingFirstCommandStopsTheScript) {
  const ProcessOutcome out = powershell(
      "# vardelkin:fail-first\n# error: No MSFT_NetAdapter objects found with property 'Name' equal to 'x'.\n"
      "# json: {\"never\": true}\nGet-NetAdapter -Name x | Select-Object ifIndex\nWrite-Output done");
  EXPECT_EQ(out.exitCode, 1);
  EXPECT_NE(out.output.find("Get-NetAdapter : No MSFT_NetAdapter objects found with property 'Name' equal to 'x'."),
            std::string::npos)
      << out.output;
  EXPECT_EQ(out.output.find("never"), std::string::npos);
  EXPECT_EQ(out.output.find("done"), std::string::npos);
}

// Each case fails one step further along: a tag that names no simulation, no tag at all, a known
// tag without its value line, and a value line that does not parse. All must end with exit code 1
// and say which step failed, so that a new script without a simulation is noticed.
TEST_F(StandInTest, ScriptsWithoutAKnownTagFail) {
  struct Case {
    std::string script;
    std::string error;
  } cases[] = {
      {"# vardelkin:no-such-script\nGet-Date", "no simulation for the PowerShell script \"no-such-script\""},
      {"Get-Date", "carries no \"# vardelkin:<name>\" tag"},
      {"# vardelkin:echo-json\nGet-Date", "has no \"# json:\" line"},
      {"# vardelkin:echo-json\n# json: {broken", "is not JSON"},
  };
  for (const Case& c : cases) {
    const ProcessOutcome out = powershell(c.script);
    EXPECT_EQ(out.exitCode, 1) << c.script;
    EXPECT_NE(out.output.find(c.error), std::string::npos) << out.output;
  }
}

// The refused lines are an unknown parameter, a repeated one, an unknown policy, a parameter
// without its value, and a line that lacks a command. Each ends with 64 and the usage text.
TEST_F(StandInTest, PowerShellRefusesCommandLinesItDoesNotKnow) {
  const std::vector<std::string> cases[] = {
      {"-Bogus", "-Command", "x"},
      {"-NoProfile", "-NoProfile", "-Command", "x"},
      {"-ExecutionPolicy", "Sometimes", "-Command", "x"},
      {"-ExecutionPolicy"},
      {"-Command"},
      {"-NoProfile"},
  };
  for (const auto& args : cases) {
    const ProcessOutcome out = run("powershell.exe", args);
    EXPECT_EQ(out.exitCode, 64) << args[0];
    EXPECT_NE(out.output.find("PowerShell[.exe]"), std::string::npos) << out.output;
  }
  // Parameter names are not case-sensitive.
  EXPECT_EQ(run("powershell.exe",
                {"-noprofile", "-EXECUTIONPOLICY", "bypass", "-command", "# vardelkin:echo-json\n# json: 1"})
                .output,
            "1\r\n");
}

// The option may start with a slash or a dash and be in either case, but the bare word is refused,
// and so is an extra argument. "/all" gets a message of its own, which separates a real option
// without a simulation from a wrong one.
TEST_F(StandInTest, IpconfigFlushesAndRefusesUnknownOptions) {
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string output;  // a part of the output
  } cases[] = {
      {{"/flushdns"}, 0, flushed},
      {{"/FlushDNS"}, 0, flushed},
      {{"-flushdns"}, 0, flushed},
      {{"/flushdns", "extra"}, 1, "Error: unrecognized or incomplete command line."},
      {{"/bogus"}, 1, "Error: unrecognized or incomplete command line."},
      {{"flushdns"}, 1, "Error: unrecognized or incomplete command line."},
      {{"/all"}, 1, "not simulated yet"},
  };
  for (const Case& c : cases) {
    const ProcessOutcome out = run("ipconfig.exe", c.args);
    EXPECT_EQ(out.exitCode, c.exitCode) << c.args[0];
    // A success must match the whole output; for a failure the table holds only the telling part.
    if (c.exitCode == 0) {
      EXPECT_EQ(out.output, c.output);
    } else {
      EXPECT_NE(out.output.find(c.output), std::string::npos) << out.output;
    }
  }
}

// Arguments that these programs cannot answer must fail with 1 and name the program, rather than
// pass as an empty success.
TEST_F(StandInTest, ProgramsWithoutVerbsYetSaySo) {
  for (const char* program : {"route.exe", "netsh.exe", "sc.exe", "reg.exe"}) {
    const ProcessOutcome out = run(program, {"print"});
    EXPECT_EQ(out.exitCode, 1) << program;
    EXPECT_EQ(out.output, "winsim: " + std::string(program) + ": not simulated yet\r\n");
  }
}

TEST_F(StandInTest, TaskkillEndsTheMachinesProcessesOnly) {
  // Two simulated processes live only in the processes document: 4100 has an image path and can be
  // ended, 4200 has none and refuses with "Access is denied".
  ASSERT_TRUE(
      setSimProcesses(machine_, {{4100, "app.exe", R"(C:\Apps\app.exe)"}, {4200, "protected.exe", std::nullopt}}));
  // Real processes of the host. The last argument is the machine folder each belongs to, so the
  // first is one of ours and the second belongs to another machine.
  vk::testing::HostProcess ours("/bin/sleep", {"60"}, machineDir());
  vk::testing::HostProcess stranger("/bin/sleep", {"60"}, temp_.file("another-machine"));
  const std::string oursPID = std::to_string(ours.pid()), strangerPID = std::to_string(stranger.pid());
  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string output;
  };
  // The rows share one machine and depend on their order. Process 4100 survives the plain request,
  // is ended by the forced one, and is then not found. A foreign host process and a pid that is
  // not a number give the same "not found" answer with 128, so the existence of the foreign one is
  // not revealed.
  const std::vector<Case> cases = {
      // A simulated process reads no messages: the request to end changes nothing.
      {{"/PID", "4100"}, 0, "SUCCESS: Sent termination signal to the process with PID 4100.\r\n"},
      {{"/pid", "4100", "/f"}, 0, "SUCCESS: The process with PID 4100 has been terminated.\r\n"},
      {{"/PID", "4100", "/F"}, 128, "ERROR: The process \"4100\" not found.\r\n"},
      {{"/PID", "4200", "/F"},
       1,
       "ERROR: The process with PID 4200 could not be terminated.\r\nReason: Access is denied.\r\n"},
      {{"/PID", strangerPID, "/F"}, 128, "ERROR: The process \"" + strangerPID + "\" not found.\r\n"},
      {{"/PID", "x1", "/F"}, 128, "ERROR: The process \"x1\" not found.\r\n"},
      {{"/PID", oursPID, "/T", "/F"}, 0, "SUCCESS: The process with PID " + oursPID + " has been terminated.\r\n"},
      {{"/F"},
       1,
       "ERROR: Invalid syntax. Neither /FI nor /PID nor /IM were specified.\r\nType \"TASKKILL /?\" for usage.\r\n"},
      {{"/PID"}, 1, "ERROR: Invalid syntax. Value expected for '/PID'.\r\nType \"TASKKILL /?\" for usage.\r\n"},
      {{"/PID", "4100", "/Q"}, 1, "ERROR: Invalid argument/option - '/Q'.\r\nType \"TASKKILL /?\" for usage.\r\n"},
  };
  for (const Case& c : cases) {
    const ProcessOutcome out = run("taskkill.exe", c.args);
    EXPECT_EQ(out.exitCode, c.exitCode) << out.output;
    EXPECT_EQ(out.output, c.output);
  }
  // The messages alone prove little, so the effect is checked as well: our process has really
  // ended, the foreign one still runs, and only 4200 is left in the document.
  EXPECT_TRUE(ours.endsWithin(10s));
  EXPECT_TRUE(stranger.alive());
  auto processes = machine_.readState(Doc::processes);
  ASSERT_TRUE(processes);
  const auto left = simProcesses(*processes);
  ASSERT_EQ(left.size(), 1u);
  EXPECT_EQ(left[0].pid, 4200u);
}

TEST_F(StandInTest, MachineProcessesAreFoundByTheirEnvironment) {
  vk::testing::HostProcess ours("/bin/sleep", {"60"}, machineDir());
  // The same folder spelled with a detour: "/C/.." leads back to it, so the paths must be compared
  // by the place they name and not as text.
  vk::testing::HostProcess relative("/bin/sleep", {"60"}, machineDir() + "/C/..");
  vk::testing::HostProcess stranger("/bin/sleep", {"60"}, temp_.file("another-machine"));
  const auto found = findMachineProcess(machine_, ours.pid());
  ASSERT_TRUE(found);
  EXPECT_FALSE(found->simulated);
  // /bin/sleep may be a symbolic link, and the process reports the file behind it, so the expected
  // path is resolved too.
  EXPECT_EQ(found->imagePath, std::filesystem::canonical("/bin/sleep").string());
  EXPECT_TRUE(findMachineProcess(machine_, relative.pid()));
  EXPECT_FALSE(findMachineProcess(machine_, stranger.pid()));
  // Waiting for the end comes before the last lookup; without it the process might still be found
  // while it is ending.
  ASSERT_TRUE(signalHostProcess(ours.pid(), false));
  EXPECT_TRUE(ours.endsWithin(10s));
  EXPECT_FALSE(findMachineProcess(machine_, ours.pid()));
}

TEST_F(StandInTest, NamesResolveWithoutRegardToCaseOrExtension) {
  for (const char* program : {"ipconfig", "IPCONFIG.EXE", "IpConfig"}) {
    EXPECT_EQ(run(program, {"/flushdns"}).output, flushed) << program;
  }
  // The multi-call program itself, with the stand-in as its first argument.
  EXPECT_EQ(run(standInProgramPath().value(), {"ipconfig.exe", "/flushdns"}).output, flushed);
  EXPECT_EQ(run(standInProgramPath().value(), {"unknown.exe"}).exitCode, 2);
}

// The counter lets one process notice network writes made by another. It must move for a real
// change of the network document and stay still for a refused command, an unchanged document or a
// write to another document.
TEST_F(StandInTest, NetworkWritesOfEveryProcessMoveTheSharedChangeCounter) {
  auto counter = SharedChangeCounter::open(machine_.networkChangesPath());
  ASSERT_TRUE(counter) << counter.error().message();
  // Tells whether the counter changed since the previous call. The exchange stores the new value
  // and returns the old one, so each call also resets the comparison: with 5 stored and 6 read it
  // returns true, and a second call returns false. Call it once after each step, or a change is
  // credited to the wrong one.
  auto moved = [&, last = (*counter)->value()]() mutable {
    const std::uint64_t now = (*counter)->value();
    return std::exchange(last, now) != now;
  };
  const std::vector<std::string> host = {"11.1.0.1", "MASK", "255.255.255.255", "127.0.10.1"};
  auto route = [&](const char* verb) {
    std::vector<std::string> args = {verb};
    args.insert(args.end(), host.begin(), host.end());
    return run("route.exe", args).exitCode;
  };
  EXPECT_EQ(route("ADD"), 0);
  EXPECT_TRUE(moved()) << "a stand-in's write";
  // The same route a second time is refused with 1 because it already exists.
  EXPECT_EQ(route("ADD"), 1);
  EXPECT_FALSE(moved()) << "a refused run writes nothing";
  ASSERT_TRUE(machine_.withState(Doc::network, [](nlohmann::ordered_json&) { return Status{}; }));
  EXPECT_FALSE(moved()) << "an unchanged document is not written";
  // This callback does change its document, so the counter stays still because of which document
  // it is, not because nothing was written.
  ASSERT_TRUE(machine_.withState(Doc::registry, [](nlohmann::ordered_json& doc) {
    doc["touched"] = true;
    return Status{};
  }));
  EXPECT_FALSE(moved()) << "another document";
  EXPECT_EQ(route("DELETE"), 0);
  EXPECT_TRUE(moved());
  // A second opening sees the value reached so far instead of starting anew, so both handles share
  // one counter.
  auto second = SharedChangeCounter::open(machine_.networkChangesPath());
  ASSERT_TRUE(second) << second.error().message();
  EXPECT_EQ((*second)->value(), (*counter)->value()) << "one counter per machine";
}

// Failed runs are journalled like successful ones: "PRINT -4" ends with 1 and still has its entry.
// Arguments are kept one by one and in their given case, and the script's line breaks survive.
TEST_F(StandInTest, JournalRecordsEveryRunInOrder) {
  run("ipconfig.exe", {"/flushdns"});
  run("route.exe", {"PRINT", "-4"});
  powershell("# vardelkin:echo-json\n# json: null");
  const auto entries = journal();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].program, "ipconfig.exe");
  EXPECT_EQ(entries[0].args, std::vector<std::string>{"/flushdns"});
  EXPECT_EQ(entries[0].exitCode, 0);
  EXPECT_EQ(entries[1].program, "route.exe");
  EXPECT_EQ(entries[1].args, (std::vector<std::string>{"PRINT", "-4"}));
  EXPECT_EQ(entries[1].exitCode, 1);
  EXPECT_EQ(entries[2].program, "powershell.exe");
  EXPECT_EQ(entries[2].args.back(), preamble + "# vardelkin:echo-json\n# json: null");
}

TEST_F(StandInTest, FailRuleFailsTheNthRun) {
  // In the raw string the \r\n stays as typed and the JSON parser turns it into the line end. Runs
  // are counted from 1, so with nth 2 the first and third flush succeed and only the second ends
  // with 7.
  rules(R"({"rules": [{"program": "ipconfig.exe", "nth": 2, "action": "fail", "exit_code": 7,
                       "output": "The requested operation requires elevation.\r\n"}]})");
  EXPECT_EQ(run("ipconfig.exe", {"/flushdns"}).output, flushed);
  const ProcessOutcome second = run("ipconfig.exe", {"/flushdns"});
  EXPECT_EQ(second.exitCode, 7);
  EXPECT_EQ(second.output, "The requested operation requires elevation.\r\n");
  EXPECT_EQ(run("ipconfig.exe", {"/flushdns"}).exitCode, 0);
  const auto entries = journal();
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[1].exitCode, 7);
  EXPECT_EQ(entries[1].fault, "fail");
  EXPECT_EQ(entries[2].fault, "");
}

TEST_F(StandInTest, HangRuleIsEndedByTheDeadline) {
  rules(R"({"rules": [{"program": "powershell.exe", "args_contains": "vardelkin:echo-json", "action": "hang"}]})");
  // The run is journalled as it begins to hang; a deadline that came before a loaded machine
  // got that far ended it unjournalled, and is tried again longer.
  ProcessOutcome out;
  // The tries last 2, 8 and 32 seconds. The loop stops at the first journalled run, which is why
  // exactly one entry is expected below.
  for (std::chrono::milliseconds deadline = 2s; deadline <= 32s && journal().empty(); deadline *= 4) {
    out = powershell("# vardelkin:echo-json\n# json: 1", deadline);
  }
  EXPECT_TRUE(out.timedOut);
  const auto entries = journal();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].fault, "hang");
  // The entry is written before the hang, when there is no exit code yet, so the field stays
  // empty.
  EXPECT_EQ(entries[0].exitCode, std::nullopt);
}

TEST_F(StandInTest, NoopRuleSucceedsWithTheNormalOutput) {
  rules(R"({"rules": [{"program": "ipconfig.exe", "action": "noop"}]})");
  const ProcessOutcome out = run("ipconfig.exe", {"/flushdns"});
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(out.output, flushed);
  // Output and exit code equal those of a normal run, so only the journal shows that the rule
  // applied.
  EXPECT_EQ(journal().at(0).fault, "noop");
}

TEST_F(StandInTest, KillRulesEndTheCallerBeforeOrAfterTheEffect) {
  struct Case {
    const char* action;
    std::string output;
  } cases[] = {{"kill_caller_before", ""}, {"kill_caller_after", flushed}};
  // Each round replaces the rules file while the journal keeps growing, so the check looks at the
  // last entry. The fault is journalled even when the caller is killed before the effect.
  for (const Case& c : cases) {
    rules(std::string(R"({"rules": [{"program": "ipconfig.exe", "action": ")") + c.action + "\"}]}");
    // The shell is the caller; had it survived it would say so.
    const ProcessOutcome out =
        run("sh", {"-c", "\"$0\" /flushdns; echo survived", machine_.binDir() + "/ipconfig.exe"});
    // The caller is ended by SIGKILL, signal 9, reported as 128 + 9 = 137. Output that stops
    // before "survived" proves that the shell did not go on; the flush text appears only when the
    // kill comes after the effect.
    EXPECT_EQ(out.exitCode, 128 + 9) << c.action;
    EXPECT_EQ(out.output, c.output) << c.action;
    EXPECT_EQ(journal().back().fault, c.action);
  }
}

// A lone brace is unfinished JSON. The run must fail and name the file, because going on without
// the rules would let a fault test pass with no fault injected.
TEST_F(StandInTest, BrokenRulesFileFailsTheRunClearly) {
  rules("{");
  const ProcessOutcome out = run("ipconfig.exe", {"/flushdns"});
  EXPECT_EQ(out.exitCode, 1);
  EXPECT_NE(out.output.find("faults.json: invalid JSON"), std::string::npos) << out.output;
}

TEST_F(StandInTest, ShowAndInitDescribeTheMachine) {
  const std::string program = standInProgramPath().value();
  const ProcessOutcome shown = run(program, {"show"});
  ASSERT_EQ(shown.exitCode, 0) << shown.output;
  const auto state = nlohmann::json::parse(shown.output);
  EXPECT_EQ(state["folder"], machine_.dir());
  // Every document of the machine must appear under its own name, so a newly added one that is
  // left out of the output fails here.
  for (Doc d : allDocs()) EXPECT_TRUE(state.contains(std::string(docName(d)))) << docName(d);

  // The runner hands children this machine; init gets an empty folder of its own.
  const ProcessOutcome init =
      run("sh", {"-c", "VARDELKIN_WINSIM=\"$1\" exec \"$0\" init", program, temp_.file("second")});
  EXPECT_EQ(init.exitCode, 0);
  EXPECT_EQ(init.output, temp_.file("second") + "\n");
  EXPECT_TRUE(vk::testing::fileExists(temp_.file("second") + "/registry.json"));
}

// The demo machine is made on a fresh folder only: a machine that exists is kept as it is.
TEST_F(StandInTest, InitDemoMakesTheDemoMachineOnAFreshFolderOnly) {
  const std::string program = standInProgramPath().value();
  // After the script, sh takes the program as $0 and the folder as $1. The variable overrides the
  // machine handed down by the runner for this command only, and exec makes the exit code that of
  // init. The args are pasted into the script unquoted, so "--demo --now" arrives as two options.
  auto init = [&](const std::string& dir, const std::string& args) {
    return run("sh", {"-c", "VARDELKIN_WINSIM=\"$1\" exec \"$0\" init " + args, program, dir});
  };
  // Reads the file from disk, so the comparisons below see what init really stored.
  auto network = [](const std::string& dir) {
    return nlohmann::json::parse(vk::testing::readFile(Machine::at(dir).docPath(Doc::network)));
  };
  const std::string demo = temp_.file("demo");
  ASSERT_EQ(init(demo, "--demo").exitCode, 0);
  const nlohmann::json made = network(demo);
  // Two adapters mark the demo machine: index 0 is the Ethernet one with its DNS server from DHCP,
  // index 1 the VPN. A plain machine has one, which is how the last part tells that "--demo" did
  // not touch it.
  ASSERT_EQ(made["adapters"].size(), 2u) << made.dump();
  EXPECT_EQ(made["adapters"][0]["alias"], "Ethernet");
  EXPECT_EQ(made["adapters"][0]["dns"]["ipv4"]["source"], "dhcp");
  EXPECT_EQ(made["adapters"][0]["dns"]["ipv4"]["dhcpServers"], nlohmann::json::array({kDemoRouterDNS}));
  EXPECT_EQ(made["adapters"][1]["ipv4"]["addresses"], nlohmann::json::array({std::string(kDemoVPNAddress) + "/24"}));
  EXPECT_EQ(made["reachability"][kDemoVPNGateway], true);
  EXPECT_EQ(made["routes"][0]["nextHop"], kDemoEthernetGateway);

  // Again, or over a plain machine: nothing changes.
  ASSERT_EQ(init(demo, "--demo").exitCode, 0);
  EXPECT_EQ(network(demo), made);
  const std::string plain = temp_.file("plain");
  ASSERT_EQ(init(plain, "").exitCode, 0);
  const nlohmann::json fresh = network(plain);
  ASSERT_EQ(init(plain, "--demo").exitCode, 0);
  EXPECT_EQ(network(plain), fresh);
  EXPECT_EQ(fresh["adapters"].size(), 1u);

  // An unknown option is refused with 2, even next to a valid one.
  EXPECT_EQ(init(temp_.file("third"), "--demo --now").exitCode, 2);
}

}  // namespace
}  // namespace vk::winsim
