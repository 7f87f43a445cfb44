/*
 * Tests the reading of sc.exe's text and the choice between API, sc.exe and cache. Literal outputs
 * in English and Russian go straight to the parsers first. The fixture then gives a fake runner an
 * outcome for each sc.exe verb and checks both the resulting record and the list of commands run,
 * since several rules are about what must not be started.
 */
#include "core/service_info.h"

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "platform/code_page.h"
#include "support/service_test_fakes.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

// sc.exe output as Windows prints it (CR LF lines).
constexpr const char* kQueryexRunningEnglish =
    "\r\nSERVICE_NAME: VardelkinService \r\n"
    "        TYPE               : 10  WIN32_OWN_PROCESS  \r\n"
    "        STATE              : 4  RUNNING \r\n"
    "                                (STOPPABLE, NOT_PAUSABLE, ACCEPTS_SHUTDOWN)\r\n"
    "        WIN32_EXIT_CODE    : 0  (0x0)\r\n"
    "        SERVICE_EXIT_CODE  : 0  (0x0)\r\n"
    "        CHECKPOINT         : 0x0\r\n"
    "        WAIT_HINT          : 0x0\r\n"
    "        PID                : 4242\r\n"
    "        FLAGS              : \r\n";

// A stopped service still has a PID line, with 0, which the parser must not take for a process.
constexpr const char* kQueryexStoppedEnglish =
    "\r\nSERVICE_NAME: VardelkinService \r\n"
    "        TYPE               : 10  WIN32_OWN_PROCESS  \r\n"
    "        STATE              : 1  STOPPED \r\n"
    "        WIN32_EXIT_CODE    : 1077  (0x435)\r\n"
    "        SERVICE_EXIT_CODE  : 0  (0x0)\r\n"
    "        CHECKPOINT         : 0x0\r\n"
    "        WAIT_HINT          : 0x0\r\n"
    "        PID                : 0\r\n"
    "        FLAGS              : \r\n";

// Only the keys are translated. The state is found by START_PENDING, and the process id by the key
// that begins with "ID_", as no line here contains "PID". NOT_STOPPABLE and NOT_PAUSABLE must not
// be read as stopped or paused.
constexpr const char* kQueryexStartPendingRussian =
    "\r\nИМЯ_СЛУЖБЫ: VardelkinService\r\n"
    "        ТИП                : 10  WIN32_OWN_PROCESS  \r\n"
    "        СОСТОЯНИЕ          : 2  START_PENDING \r\n"
    "                                (NOT_STOPPABLE, NOT_PAUSABLE, IGNORES_SHUTDOWN)\r\n"
    "        КОД_ВЫХОДА_"
    "WIN32   : 0  (0x0)\r\n"
    "        КОД_ВЫХОДА_СЛУЖБЫ  : 0  (0x0)\r\n"
    "        КОНТРОЛЬНАЯ_ТОЧКА  : 0x1\r\n"
    "        ОЖИДАНИЕ           : 0x7d0\r\n"
    "        ID_процесса        : 5120\r\n"
    "        ФЛАГИ              : \r\n";

// The quotes and the --service argument belong to the path value and are kept. The text has no
// state word, so the state parser answers "Installed" for it.
constexpr const char* kQcEnglish =
    "[SC] QueryServiceConfig SUCCESS\r\n\r\n"
    "SERVICE_NAME: VardelkinService\r\n"
    "        TYPE               : 10  WIN32_OWN_PROCESS \r\n"
    "        START_TYPE         : 2   AUTO_START\r\n"
    "        ERROR_CONTROL      : 0   IGNORE\r\n"
    "        BINARY_PATH_NAME   : \"C:\\ProgramData\\Vardelkin\\VardelkinService.exe\" --service\r\n"
    "        LOAD_ORDER_GROUP   : \r\n"
    "        TAG                : 0\r\n"
    "        DISPLAY_NAME       : Vardelkin Service\r\n"
    "        DEPENDENCIES       : \r\n"
    "        SERVICE_START_NAME : LocalSystem\r\n";

// Delayed start is marked by a word after AUTO_START, so it is reported as "Auto" like the plain
// kind.
constexpr const char* kQcDelayedEnglish =
    "[SC] QueryServiceConfig SUCCESS\r\n\r\n"
    "SERVICE_NAME: VardelkinService\r\n"
    "        START_TYPE         : 2   AUTO_START  (DELAYED)\r\n"
    "        BINARY_PATH_NAME   : C:\\ProgramData\\Vardelkin\\VardelkinService.exe --service\r\n";

// The path stands under the Russian key, and DEMAND_START gives the "Manual" mode.
constexpr const char* kQcRussian =
    "[SC] QueryServiceConfig: успех\r\n\r\n"
    "ИМЯ_СЛУЖБЫ: VardelkinService\r\n"
    "        ТИП                : 10  WIN32_OWN_PROCESS \r\n"
    "        ТИП_ЗАПУСКА        : 3   DEMAND_START\r\n"
    "        УПРАВЛЕНИЕ_ОШИБКАМИ: 1   NORMAL\r\n"
    "        ИМЯ_ДВОИЧНОГО_ФАЙЛА: \"C:\\Program Files\\Vardelkin\\VardelkinService.exe\" --service\r\n"
    "        ГРУППА_ЗАПУСКА     : \r\n"
    "        ТЕГ                : 0\r\n"
    "        ВЫВОДИМОЕ_ИМЯ      : Vardelkin Service\r\n"
    "        ЗАВИСИМОСТИ        : \r\n"
    "        ИМЯ_ЗАПУСКА_СЛУЖБЫ : LocalSystem\r\n";

// Matches both signs of a missing service, the number 1060 and the English sentence.
constexpr const char* kMissingEnglish =
    "[SC] EnumQueryServicesStatus:OpenService FAILED 1060:\r\n\r\n"
    "The specified service does not exist as an installed service.\r\n\r\n";
// Has no English sentence, so only the number tells that the service is missing.
constexpr const char* kMissingRussian =
    "[SC] EnumQueryServicesStatus:OpenService: ошибка: 1060:\r\n\r\nУказанная служба не установлена.\r\n\r\n";
// Neither sign of a missing service appears here, so this has to end as a query error.
constexpr const char* kAccessDenied = "[SC] OpenSCManager FAILED 5:\r\n\r\nAccess is denied.\r\n\r\n";

// The Russian console's own code page: "ИМЯ_ДВОИЧНОГО_ФАЙЛА" and "ID_процесса" in CP866, as
// sc.exe writes them; the parsers read them after the runner decoded them.
const std::string kQcRussianCP866 =
    "        \x88\x8C\x9F_\x84\x82\x8E\x88\x97\x8D\x8E\x83\x8E_\x94\x80\x89\x8B\x80: C:\\x\\VardelkinService.exe "
    "--service\r\n";
// "ID_" is ASCII and reads the same in both encodings; the binary-path key above matches only once
// it is decoded.
const std::string kQueryexRussianCP866 = "        ID_\xAF\xE0\xAE\xE6\xA5\xE1\xE1\xA0        : 77\r\n";

// Every output goes through all four parsers, so each row also shows what a parser gives for text
// that is not meant for it: "Installed", an empty mode, 0 and an empty path.
TEST(SCOutputParsers, ReadEnglishAndRussianLayouts) {
  struct Case {
    std::string name, output, state, startMode;
    std::int64_t pid;
    std::string path;
  };
  // In "PID : -5 0" the fields are tried from the right: 0 is not positive, -5 is refused for its
  // sign, and the result is 0. "RUNNING STOPPED" gives "Running" because the rules are tried in a
  // fixed order, whatever the order of the words.
  const std::vector<Case> cases = {
      {"queryex running", kQueryexRunningEnglish, "Running", "", 4242, ""},
      {"queryex stopped, PID 0", kQueryexStoppedEnglish, "Stopped", "", 0, ""},
      {"queryex russian start pending", kQueryexStartPendingRussian, "StartPending", "", 5120, ""},
      {"qc english", kQcEnglish, "Installed", "Auto", 0,
       "\"C:\\ProgramData\\Vardelkin\\VardelkinService.exe\" --service"},
      {"qc delayed auto start", kQcDelayedEnglish, "Installed", "Auto", 0,
       "C:\\ProgramData\\Vardelkin\\VardelkinService.exe --service"},
      {"qc russian", kQcRussian, "Installed", "Manual", 0,
       "\"C:\\Program Files\\Vardelkin\\VardelkinService.exe\" --service"},
      {"qc russian from code page 866", platform::codePageToUTF8(kQcRussianCP866, 866), "Installed", "", 0,
       "C:\\x\\VardelkinService.exe --service"},
      {"queryex russian from code page 866", platform::codePageToUTF8(kQueryexRussianCP866, 866), "Installed", "", 77,
       ""},
      {"lower case and LF only", "state : 3 stop_pending\npid : 12\nbinary_path_name : c:\\a.exe\n", "StopPending", "",
       12, "c:\\a.exe"},
      {"paused and disabled", "STATE : 7 PAUSED\nSTART_TYPE : 4 DISABLED\n", "Paused", "Disabled", 0, ""},
      {"the first rule wins", "RUNNING STOPPED", "Running", "", 0, ""},
      {"PID field with trailing text", "PID : 99abc\r\n", "Installed", "", 99, ""},
      {"negative and zero PIDs", "PID : -5 0\r\n", "Installed", "", 0, ""},
      {"empty", "", "Installed", "", 0, ""},
      {"path key without colon", "BINARY_PATH_NAME x.exe\r\n", "Installed", "", 0, ""},
      // The first colon cuts, also a drive letter's.
      {"drive colon first", "BINARY_PATH_NAME C:\\x.exe\r\n", "Installed", "", 0, "\\x.exe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(parseSCServiceState(c.output), c.state);
    EXPECT_EQ(parseSCStartMode(c.output), c.startMode);
    EXPECT_EQ(parseSCPID(c.output), c.pid);
    EXPECT_EQ(parseSCBinaryPath(c.output), c.path);
  }
}

// Each test gets its own folder, environment and runner. ProgramData points at the folder, so
// serviceBinaryPath() does not depend on the machine; the folder must be declared before the
// variable that uses it.
class ServiceInfoTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::ScopedEnv programData{"ProgramData", dir.path()};
  testing::FakeSCRunner sc;

  // Sets what the fake answers for one verb; a later call for the same verb replaces the outcome.
  void scAnswers(const char* verb, std::string output, int exitCode) {
    sc.outcomes[verb] = {.output = std::move(output), .exitCode = exitCode};
  }
};

TEST_F(ServiceInfoTest, AnAnsweringAPIIsEnoughAndRunsNothing) {
  ServiceAPIStatus status;
  status.OK = true;
  status.PID = 321;
  const WindowsServiceInfo info = queryServiceInfoWithAPI(true, status, sc);
  // The path is the bare expected one. The sc.exe tests below get the configured command line
  // instead, arguments included.
  EXPECT_EQ(info, (WindowsServiceInfo{true, "VardelkinService", "Running", "Auto", 321, serviceBinaryPath()}));
  // No outcome was set for the runner either: an answer from the API must be enough by itself.
  EXPECT_TRUE(sc.calls.empty());
}

TEST_F(ServiceInfoTest, WithoutTheAPIScExeIsAsked) {
  scAnswers("queryex", kQueryexStoppedEnglish, 0);
  scAnswers("qc", kQcEnglish, 0);
  // The empty status is ignored when the API did not answer.
  const WindowsServiceInfo info = queryServiceInfoWithAPI(false, {}, sc);
  EXPECT_EQ(info, (WindowsServiceInfo{true, "VardelkinService", "Stopped", "Auto", 0,
                                      "\"C:\\ProgramData\\Vardelkin\\VardelkinService.exe\" --service"}));
  // The order matters: "queryex" decides whether the service exists, and only then is "qc" worth
  // asking.
  const std::vector<std::vector<std::string>> want = {{"sc.exe", "queryex", "VardelkinService"},
                                                      {"sc.exe", "qc", "VardelkinService"}};
  EXPECT_EQ(sc.calls, want);
}

// Hands over raw CP866 bytes together with their code page, so the decoding on the way to the
// parsers is tested too. Without it the path would stay empty, as its key would not be recognised.
TEST_F(ServiceInfoTest, ScExeOnARussianConsoleIsReadThroughItsCodePage) {
  sc.outcomes["queryex"] = {.output = kQueryexRussianCP866, .exitCode = 0, .outputCodePage = 866};
  sc.outcomes["qc"] = {.output = kQcRussianCP866, .exitCode = 0, .outputCodePage = 866};
  const WindowsServiceInfo info = queryServiceInfoWithAPI(false, {}, sc);
  // The short outputs have no state or start-type word, hence "Installed" and an empty mode, while
  // 77 and the path are found.
  EXPECT_EQ(info, (WindowsServiceInfo{true, "VardelkinService", "Installed", "", 77,
                                      "C:\\x\\VardelkinService.exe --service"}));
}

// After a failed command the text decides between missing and error. The third row has exit code 1
// and no 1060 in its output, so the sentence alone must do, in capitals as well.
TEST_F(ServiceInfoTest, ScExeFailures) {
  struct Case {
    std::string name, output;
    int exitCode;
    std::string state;
  };
  const std::vector<Case> cases = {
      {"missing, english", kMissingEnglish, 1060, "NotInstalled"},
      {"missing, russian", kMissingRussian, 1060, "NotInstalled"},
      {"missing, text only", "The service DOES NOT EXIST", 1, "NotInstalled"},
      {"access denied", kAccessDenied, 5, "SCQueryError"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The runner is shared by the rows, so the calls of the row before must not count in this one.
    sc.calls.clear();
    scAnswers("queryex", c.output, c.exitCode);
    const WindowsServiceInfo info = queryServiceInfoWithAPI(false, {}, sc);
    EXPECT_FALSE(info.Installed);
    EXPECT_EQ(info.State, c.state);
    EXPECT_EQ(sc.calls.size(), 1u);  // no "qc" after a failed "queryex"
  }
}

// The service is known to exist from "queryex", so a refused "qc" must not turn the result into an
// error or drop the PID.
TEST_F(ServiceInfoTest, AFailingQcLeavesStartModeAndPathEmpty) {
  scAnswers("queryex", kQueryexRunningEnglish, 0);
  scAnswers("qc", kAccessDenied, 5);
  const WindowsServiceInfo info = queryServiceInfoWithAPI(false, {}, sc);
  EXPECT_EQ(info, (WindowsServiceInfo{true, "VardelkinService", "Running", "", 4242, ""}));
}

// Follows one cache through a series of refreshes. The two flags are whether the API answered and
// whether sc.exe may be run; a passive refresh has the second one false. The growing list of calls
// shows which steps started a program.
TEST_F(ServiceInfoTest, PassiveRefreshesReadTheCache) {
  GUIProbeCache cache;
  // Before any probing refresh: Unknown, nothing run, nothing cached.
  WindowsServiceInfo info = serviceInfoForProbe(cache, false, false, {}, sc);
  EXPECT_EQ(info.State, "Unknown");
  EXPECT_FALSE(info.Installed);
  // Were "Unknown" stored, later passive refreshes would take it for a real result.
  EXPECT_FALSE(cache.cachedServiceInfoValid);
  EXPECT_TRUE(sc.calls.empty());

  scAnswers("queryex", kQueryexRunningEnglish, 0);
  scAnswers("qc", kQcEnglish, 0);
  const WindowsServiceInfo probed = serviceInfoForProbe(cache, false, true, {}, sc);
  EXPECT_EQ(probed.State, "Running");
  // One probing refresh costs two commands, "queryex" and "qc". The count must stay at 2 from here
  // to the end.
  EXPECT_EQ(sc.calls.size(), 2u);
  // The whole record is compared, so the cache has to keep the mode and path as well as the state.
  EXPECT_EQ(serviceInfoForProbe(cache, false, false, {}, sc), probed);
  EXPECT_EQ(sc.calls.size(), 2u);

  // An API answer is cached too, also by a passive refresh.
  ServiceAPIStatus status;
  // OK stays false here: the argument that says the API answered decides, not the record's own
  // field.
  status.PID = 9;
  EXPECT_EQ(serviceInfoForProbe(cache, true, false, status, sc).ProcessId, 9);
  // The value 9 has replaced the 4242 of the probe, so the newest result is kept, whichever source
  // it came from.
  EXPECT_EQ(serviceInfoForProbe(cache, false, false, {}, sc).ProcessId, 9);
  EXPECT_EQ(sc.calls.size(), 2u);
}

}  // namespace
}  // namespace vk
