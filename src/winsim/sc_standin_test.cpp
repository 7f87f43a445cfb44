// sc.exe over the machine's service database, started as the system starts it.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/text.h"
#include "platform/code_page.h"
#include "platform/process.h"
#include "support/machine_fixture.h"
#include "winsim/journal.h"
#include "winsim/service_manager.h"

namespace vk::winsim {
namespace {

using json = nlohmann::ordered_json;
using platform::ProcessOutcome;

// Each test starts from a machine with one extra stopped service, runs sc.exe as a child process
// and compares its output, then often reads the database back through ServiceManager. The two
// sides share nothing but the machine's stored state, so a change made by one must be stored
// before the other can see it.
class SCStandInTest : public MachineTest {
 protected:
  void SetUp() override {
    machine_ = openMachine();
    ServiceSettings s;
    s.displayName = "Vardelkin Service";
    s.binaryPathName = "\"C:\\ProgramData\\Vardelkin\\VardelkinService.exe\" --service";
    s.startType = "auto";
    s.errorControl = 0;
    s.description = "Vardelkin service foundation";
    ASSERT_TRUE(ServiceManager(machine_).create("VardelkinService", s));
  }
  // A non-zero exit code is an ordinary outcome here; only a program that could not be started
  // fails the test.
  ProcessOutcome sc(const std::vector<std::string>& args) {
    ProcessOutcome out = runner_->run({.program = "sc.exe", .args = args});
    EXPECT_FALSE(out.startError);
    return out;
  }
  // Switches the machine's language for the sc runs that follow. A failed assertion in a helper
  // leaves only the helper, and the test goes on.
  void russian() {
    ASSERT_TRUE(machine_.withState(Doc::machine, [](json& doc) -> Status {
      doc["uiLanguage"] = "ru-RU";
      return {};
    }));
  }
  // A running record as the service's own report leaves it.
  void markRunning(std::int64_t pid) {
    ASSERT_TRUE(machine_.withState(Doc::services, [&](json& doc) -> Status {
      ServiceStatusRecord st;
      st.state = kServiceRunning;
      st.pid = pid;
      st.controlsAccepted = kAcceptStop | kAcceptShutdown;
      st.connected = true;
      // Takes the last service in the list, so the one created in SetUp must still be the newest.
      doc["services"].back()["status"] = serviceStatusJSON(st);
      return {};
    }));
  }

  // Names no folder until SetUp assigns the opened machine.
  Machine machine_ = Machine::at("");
  std::unique_ptr<platform::ProcessRunner> runner_ = platform::makeProcessRunner();
};

// The layouts are compared whole, down to trailing blanks and line ends, since callers may parse
// them.
TEST_F(SCStandInTest, QueryexAndQcPrintTheWindowsLayouts) {
  ProcessOutcome q = sc({"queryex", "VardelkinService"});
  EXPECT_EQ(q.exitCode, 0);
  EXPECT_EQ(q.output,
            "\r\nSERVICE_NAME: VardelkinService\r\n"
            "        TYPE               : 10  WIN32_OWN_PROCESS  \r\n"
            "        STATE              : 1  STOPPED \r\n"
            "                                (NOT_STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)\r\n"
            "        WIN32_EXIT_CODE    : 0  (0x0)\r\n"
            "        SERVICE_EXIT_CODE  : 0  (0x0)\r\n"
            "        CHECKPOINT         : 0x0\r\n"
            "        WAIT_HINT          : 0x0\r\n"
            "        PID                : 0\r\n"
            "        FLAGS              : \r\n");
  // Command and service name are given in another case; the answer still shows the name as it was
  // stored.
  ProcessOutcome c = sc({"QC", "vardelkinservice"});
  EXPECT_EQ(c.exitCode, 0);
  EXPECT_EQ(c.output,
            "[SC] QueryServiceConfig SUCCESS\r\n\r\n"
            "SERVICE_NAME: VardelkinService\r\n"
            "        TYPE               : 10  WIN32_OWN_PROCESS  \r\n"
            "        START_TYPE         : 2   AUTO_START\r\n"
            "        ERROR_CONTROL      : 0   IGNORE\r\n"
            "        BINARY_PATH_NAME   : \"C:\\ProgramData\\Vardelkin\\VardelkinService.exe\" --service\r\n"
            "        LOAD_ORDER_GROUP   : \r\n"
            "        TAG                : 0\r\n"
            "        DISPLAY_NAME       : Vardelkin Service\r\n"
            "        DEPENDENCIES       : \r\n"
            "        SERVICE_START_NAME : LocalSystem\r\n");
}

TEST_F(SCStandInTest, ARunningServiceShowsItsProcess) {
  // The test's own process id belongs to a process that lives as long as the test does.
  markRunning(::getpid());
  ProcessOutcome q = sc({"queryex", "VardelkinService"});
  // The two accepted controls turn into STOPPABLE and ACCEPTS_SHUTDOWN; pause was not among them,
  // hence NOT_PAUSABLE.
  EXPECT_NE(q.output.find("        STATE              : 4  RUNNING \r\n"
                          "                                (STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)\r\n"),
            std::string::npos)
      << q.output;
  EXPECT_NE(q.output.find("        PID                : " + std::to_string(::getpid()) + "\r\n"), std::string::npos);
}

TEST_F(SCStandInTest, AMissingServiceIs1060) {
  struct Case {
    std::vector<std::string> args;
    std::string output;
  };
  // The failing call is named differently by queryex than by the other two commands, while the
  // message text is the same.
  const std::vector<Case> cases = {
      {{"queryex", "Nope"},
       "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\r\n\r\n"
       "The specified service does not exist as an installed service.\r\n\r\n"},
      {{"qc", "Nope"},
       "[SC] OpenService FAILED 1060:\r\n\r\nThe specified service does not exist as an installed service.\r\n\r\n"},
      {{"failureflag", "Nope", "1"},
       "[SC] OpenService FAILED 1060:\r\n\r\nThe specified service does not exist as an installed service.\r\n\r\n"},
  };
  for (const Case& c : cases) {
    ProcessOutcome out = sc(c.args);
    // 1060 is 4 * 256 + 36, so the code seen is 36 and the full number has to be read from the
    // output.
    EXPECT_EQ(out.exitCode, 1060 % 256) << c.args[0];  // the host keeps the low byte of 1060
    EXPECT_EQ(out.output, c.output);
  }
}

TEST_F(SCStandInTest, RussianLayoutsInTheConsolesCodePage) {
  russian();
  // As the runner reads them: in code page 866, which the outcome names.
  auto text = [](const ProcessOutcome& out) {
    EXPECT_EQ(out.outputCodePage, 866u);
    // The Cyrillic bytes of this code page do not form valid UTF-8 here, which shows that the text
    // really arrives unconverted.
    EXPECT_FALSE(isValidUTF8(out.output));
    return platform::codePageToUTF8(out.output, out.outputCodePage);
  };
  const std::string q = text(sc({"queryex", "VardelkinService"}));
  EXPECT_NE(q.find("\r\nИМЯ_СЛУЖБЫ: VardelkinService\r\n"), std::string::npos) << q;
  // Labels are translated but the state word stays English, so a parser cannot rely on the labels
  // alone.
  EXPECT_NE(q.find("        СОСТОЯНИЕ          : 1  STOPPED \r\n"), std::string::npos);
  EXPECT_NE(q.find("        ID_процесса        : 0\r\n"), std::string::npos);
  const std::string c = text(sc({"qc", "VardelkinService"}));
  // rfind from position 0 matches only at the very start of the output.
  EXPECT_EQ(c.rfind("[SC] QueryServiceConfig: успех\r\n", 0), 0u);
  EXPECT_NE(c.find("        ИМЯ_ДВОИЧНОГО_ФАЙЛА: \"C:\\ProgramData"), std::string::npos);
  EXPECT_EQ(text(sc({"qc", "Nope"})),
            "[SC] OpenService: ошибка: 1060:\r\n\r\nУказанная служба не установлена.\r\n\r\n");
}

TEST_F(SCStandInTest, FailureActionsAndFlagAreStored) {
  // Option names and their values are separate arguments. The actions value is read in pairs of
  // action and delay, so six parts make three actions.
  ProcessOutcome f =
      sc({"failure", "VardelkinService", "reset=", "86400", "actions=", "restart/5000/restart/10000/restart/30000"});
  EXPECT_EQ(f.exitCode, 0);
  EXPECT_EQ(f.output, "[SC] ChangeServiceConfig2 SUCCESS\r\n");
  ProcessOutcome flag = sc({"failureflag", "VardelkinService", "1"});
  EXPECT_EQ(flag.exitCode, 0);
  auto record = ServiceManager(machine_).query("VardelkinService");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->failureResetSeconds, 86400u);
  const std::vector<ServiceFailureAction> want = {{"restart", 5000}, {"restart", 10000}, {"restart", 30000}};
  EXPECT_EQ(record->failureActions, want);
  EXPECT_TRUE(record->failureActionsOnNonCrashFailures);
  // Neither command mentions the description, so it must come through both changes untouched.
  EXPECT_EQ(record->description, "Vardelkin service foundation");

  auto entries = readJournal(machine_);
  ASSERT_TRUE(entries);
  // One entry for each sc run: creating the service in SetUp and querying it went through
  // ServiceManager and left none. Asserting the size also guards the index below.
  ASSERT_EQ(entries->size(), 2u);
  EXPECT_EQ((*entries)[1].args, (std::vector<std::string>{"failureflag", "VardelkinService", "1"}));
}

TEST_F(SCStandInTest, MalformedArgumentsAreRefusedAndChangeNothing) {
  // In order: value joined to its option, reset missing, reset not a number, an action without its
  // delay, an unknown action, a flag that is neither 0 nor 1, no flag, no service name.
  const std::vector<std::vector<std::string>> cases = {
      {"failure", "VardelkinService", "reset=86400", "actions=", "restart/5000"},
      {"failure", "VardelkinService", "actions=", "restart/5000"},
      {"failure", "VardelkinService", "reset=", "x", "actions=", "restart/5000"},
      {"failure", "VardelkinService", "reset=", "1", "actions=", "restart/5000/restart"},
      {"failure", "VardelkinService", "reset=", "1", "actions=", "explode/5000"},
      {"failureflag", "VardelkinService", "2"},
      {"failureflag", "VardelkinService"},
      {"qc"},
  };
  for (const auto& args : cases) {
    ProcessOutcome out = sc(args);
    // 1639 is 6 * 256 + 103, so the code seen is 103.
    EXPECT_EQ(out.exitCode, 1639 % 256) << args.back();
  }
  // Some of the refused rows hold a valid part, such as a good reset beside a bad action; none of
  // it may have been stored.
  auto record = ServiceManager(machine_).query("VardelkinService");
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->failureActions.empty());
  EXPECT_FALSE(record->failureActionsOnNonCrashFailures);
}

// The exit code claims success while the record stays empty, so a caller learns the truth only by
// reading the settings back.
TEST_F(SCStandInTest, ANoopFaultAnswersButChangesNothing) {
  // The rule has to be in place before the run it is meant to affect.
  vk::testing::writeFile(machine_.faultsPath(), R"({"rules": [{"program": "sc.exe", "action": "noop"}]})");
  ProcessOutcome f = sc({"failure", "VardelkinService", "reset=", "86400", "actions=", "restart/5000"});
  EXPECT_EQ(f.exitCode, 0);
  auto record = ServiceManager(machine_).query("VardelkinService");
  ASSERT_TRUE(record);
  EXPECT_TRUE(record->failureActions.empty());
}

TEST_F(SCStandInTest, ChangeConfigAndDeleteInTheDatabase) {
  const ServiceManager manager(machine_);
  ServiceSettings s;
  s.displayName = "New";
  s.binaryPathName = "C:\\x.exe --service";
  s.startType = "demand";
  s.dependencies = {"Tcpip"};
  ASSERT_TRUE(manager.changeConfig("VardelkinService", s));
  auto record = manager.query("VardelkinService");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->displayName, "New");
  EXPECT_EQ(record->dependencies, std::vector<std::string>{"Tcpip"});
  // The same settings are reused with one bad field, so the 87 can only come from the start type.
  // It is put back to a valid value before the create further down.
  s.startType = "sometimes";
  EXPECT_EQ(serviceErrorCode(manager.changeConfig("VardelkinService", s).error()), 87u);

  // A running service is only marked; it goes once it reads as stopped.
  markRunning(::getpid());
  ASSERT_TRUE(manager.remove("VardelkinService"));
  EXPECT_TRUE(manager.query("VardelkinService"));
  // Being marked already, the service gives 1072 on a second removal, not 1060, because its record
  // still exists.
  EXPECT_EQ(serviceErrorCode(manager.remove("VardelkinService").error()), 1072u);
  // The process id is the one markRunning stored. This report is what completes the pending
  // removal, and the next query finds nothing.
  ASSERT_TRUE(reportServiceStatus(machine_, "VardelkinService", ::getpid(), ServiceStatusRecord{}));
  EXPECT_EQ(serviceErrorCode(manager.query("VardelkinService").error()), 1060u);
  s.startType = "demand";
  // Once the record is gone the name is free again. The new service is not running, so the removal
  // after it takes effect at once.
  EXPECT_TRUE(manager.create("VardelkinService", s));
  ASSERT_TRUE(manager.remove("VardelkinService"));
  EXPECT_EQ(serviceErrorCode(manager.query("VardelkinService").error()), 1060u);
}

// Changes one setting of a service the machine comes with and checks that the others survive.
TEST_F(SCStandInTest, ConfigSetsTheStartTypeOfTheMachinesSharedAccess) {
  const ServiceManager manager(machine_);
  ASSERT_EQ(manager.query("SharedAccess").value().startType, "demand");
  ServiceSettings disabled{.displayName = "Internet Connection Sharing (ICS)",
                           .binaryPathName = "C:\\Windows\\System32\\svchost.exe -k netsvcs -p",
                           .startType = "disabled",
                           .serviceType = 0x20};
  // Moves the start type away from its initial "demand", otherwise the config run below would
  // prove nothing.
  ASSERT_TRUE(manager.changeConfig("SharedAccess", disabled));

  ProcessOutcome out = sc({"config", "SharedAccess", "start=", "demand"});
  EXPECT_EQ(out.exitCode, 0);
  EXPECT_EQ(out.output, "[SC] ChangeServiceConfig SUCCESS\r\n");
  auto record = manager.query("SharedAccess");
  ASSERT_TRUE(record);
  EXPECT_EQ(record->startType, "demand");
  // Only start= was given, so the type and path must still be those set above.
  EXPECT_EQ(record->serviceType, 0x20u);
  EXPECT_EQ(record->binaryPathName, disabled.binaryPathName);

  struct Case {
    std::vector<std::string> args;
    int exitCode;
    std::string outputStart;
  };
  // A start type can fail in two ways: "system" is a known word that the change itself refuses
  // with 87, while "sometimes" or no value at all brings the usage text and 1639. 87 fits in one
  // byte and needs no remainder.
  const Case cases[] = {
      {{"config", "Nope", "start=", "demand"}, 1060 % 256, "[SC] OpenService FAILED 1060:"},
      {{"config", "SharedAccess", "start=", "system"}, 87, "[SC] ChangeServiceConfig FAILED 87:"},
      {{"config", "SharedAccess", "start=", "sometimes"}, 1639 % 256, "DESCRIPTION:"},
      {{"config", "SharedAccess", "start="}, 1639 % 256, "DESCRIPTION:"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args[1] + " " + c.args.back());
    ProcessOutcome r = sc(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode);
    EXPECT_TRUE(r.output.starts_with(c.outputStart)) << r.output;
  }
  // None of the refused runs may have touched the value set before them.
  EXPECT_EQ(manager.query("SharedAccess").value().startType, "demand");

  russian();
  // The service name and the start type are both accepted in another case, and the type is stored
  // in lower case.
  const ProcessOutcome ru = sc({"config", "sharedaccess", "start=", "AUTO"});
  EXPECT_EQ(platform::codePageToUTF8(ru.output, ru.outputCodePage), "[SC] ChangeServiceConfig: успех\r\n");
  EXPECT_EQ(manager.query("SharedAccess").value().startType, "auto");
}

}  // namespace
}  // namespace vk::winsim
