/*
 * Checks the environment, path and clock helpers against variables set for the length of a scope,
 * and the guard that lets only loopback destinations through. The folder tests point
 * VARDELKIN_WINSIM at a machine folder and compare the mapped paths as text. The variables belong
 * to the whole process, so each ScopedEnv has to live until the calls that depend on it are done.
 */
#include <gtest/gtest.h>

#include <ctime>
#include <optional>
#include <string>

#include "platform/environment.h"
#include "platform/net_guard.h"
#include "support/temp_dir.h"

namespace vk::platform {
namespace {

// The parts are joined with a slash first and cleaned afterwards: "/a//" and "/b/" make
// "/a////b/", which collapses to "/a/b/" and then loses its last slash. A lone "/" is kept, since
// it is the root.
TEST(PosixEnvironmentTest, JoinPathCleansSeparators) {
  struct Case {
    const char* a;
    const char* b;
    const char* joined;
  } cases[] = {
      {"/a", "b", "/a/b"}, {"/a/", "b", "/a/b"}, {"/a//", "/b/", "/a/b"},
      {"", "b", "b"},      {"a", "", "a"},       {"", "", ""},
      {"/", "x", "/x"},    {"/", "", "/"},       {"a/b", "c/d", "a/b/c/d"},
  };
  for (const Case& c : cases) EXPECT_EQ(joinPath(c.a, c.b), c.joined) << c.a << " + " << c.b;
}

TEST(PosixEnvironmentTest, TempDirFollowsTMPDIR) {
  {
    vk::testing::ScopedEnv tmp("TMPDIR", "/var/tmp/x/");
    EXPECT_EQ(tempDir(), "/var/tmp/x");
  }
  vk::testing::ScopedEnv unset("TMPDIR", std::nullopt);
  EXPECT_EQ(tempDir(), "/tmp");
}

TEST(PosixEnvironmentTest, WindowsFoldersLieInsideTheMachine) {
  vk::testing::ScopedEnv machine("VARDELKIN_WINSIM", "/srv/machine");
  EXPECT_EQ(nativeFolderPath("C:\\ProgramData"), "/srv/machine/C/ProgramData");
  // The drive letter matches in either case, and the closing backslash leaves no slash behind.
  EXPECT_EQ(nativeFolderPath("c:\\Program Files\\Vardelkin\\"), "/srv/machine/C/Program Files/Vardelkin");
  // Not a drive C: path: unchanged.
  EXPECT_EQ(nativeFolderPath("/already/posix"), "/already/posix");
  // The Windows folder comes from the machine, not from WINDIR.
  vk::testing::ScopedEnv windir("WINDIR", "/elsewhere");
  EXPECT_EQ(systemWindowsFolder(), "/srv/machine/C/Windows");
}

TEST(PosixEnvironmentTest, FolderVariablesOfTheMachineStandInWhenUnset) {
  vk::testing::ScopedEnv machine("VARDELKIN_WINSIM", "/srv/machine");
  struct Case {
    const char* name;
    std::optional<std::string> set;
    std::optional<std::string> want;
  };
  const Case cases[] = {
      {"LOCALAPPDATA", std::nullopt, "/srv/machine/C/Users/user/AppData/Local"},
      {"ProgramData", std::nullopt, "/srv/machine/C/ProgramData"},
      // A value the process has, blank included, is its own.
      {"LOCALAPPDATA", "/home/u/la", "/home/u/la"},
      {"LOCALAPPDATA", "  ", "  "},
      {"SOME_OTHER_VARIABLE", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    vk::testing::ScopedEnv variable(c.name, c.set);
    EXPECT_EQ(getEnv(c.name), c.want) << c.name;
  }
}

TEST(PosixEnvironmentTest, ExecutablePathIsThisTestBinary) {
  const auto path = executablePath();
  ASSERT_TRUE(path);
  EXPECT_EQ(path->substr(path->find_last_of('/') + 1), "vk_platform_test");
  // The loop starts at index 1, so with a count of 0 the null argv is not touched.
  EXPECT_EQ(commandLineArgs(0, nullptr), std::vector<std::string>{});
}

TEST(PosixEnvironmentTest, LocalTimeFollowsTheZone) {
  {
    // POSIX zone strings count hours west of UTC, so "UTC-3" lies three hours east: second 0 is
    // 03:00 there and the offset is 10800.
    vk::testing::ScopedEnv tz("TZ", "UTC-3");
    ::tzset();
    const auto t = std::chrono::system_clock::from_time_t(0);
    EXPECT_EQ(localUTCOffsetSeconds(t), 3 * 3600);
    EXPECT_EQ(localCalendar(t).tm_hour, 3);
    EXPECT_EQ(localCalendar(t).tm_year, 70);
  }
  ::tzset();  // back to the zone of the environment for later tests
}

TEST(NetGuardTest, OnlyLoopbackDestinationsPass) {
  for (const char* ip : {"127.0.0.1", "127.0.0.53", "127.255.255.254", "::1", "::ffff:127.0.0.1", "0:0:0:0:0:0:0:1"}) {
    EXPECT_TRUE(checkOutboundDestination(ip)) << ip;
  }
  for (const char* ip : {"8.8.8.8", "192.168.101.1", "0.0.0.0", "128.0.0.1", "126.255.255.255", "::", "::2",
                         "::ffff:8.8.8.8", "fe80::1", "2001:db8::1", "localhost", "", "127.0.0.1:53", " 127.0.0.1"}) {
    const Status st = checkOutboundDestination(ip);
    ASSERT_FALSE(st) << ip;
    EXPECT_EQ(st.error().message(), std::string("winsim: destination ") + ip + " is outside loopback; refused");
  }
}

}  // namespace
}  // namespace vk::platform
