#include "core/command_line.h"

#include <gtest/gtest.h>

namespace vk {
namespace {

struct ArgCase {
  std::vector<std::string> args;
  const char* flag;
  bool has;
  const char* value;
};

TEST(CommandLine, HasArgAndArgValue) {
  const std::vector<ArgCase> cases = {
      {{"--service"}, "--service", true, ""},
      {{"  --SERVICE\t"}, "--service", true, ""},
      {{"--service=1"}, "--service", false, "1"},
      {{"x", "--tray"}, "--service", false, ""},
      {{"--bootstrap-request", " C:\\a b.json "}, "--bootstrap-request", true, " C:\\a b.json "},
      {{"--Bootstrap-Request= C:\\a.json "}, "--bootstrap-request", false, "C:\\a.json"},
      {{"--bootstrap-request"}, "--bootstrap-request", true, ""},
      {{"--bootstrap-requestx=1", "--bootstrap-request=2"}, "--bootstrap-request", false, "2"},
      {{"--pending-action=start-service", "--pending-action=stop-service"}, "--pending-action", false, "start-service"},
      {{}, "--tray", false, ""},
      // The flag and its value as two arguments; the joined form in mixed case with blanks.
      {{"--pending-action", "stop-service"}, "--pending-action", true, "stop-service"},
      {{"--Pending-Action= start-service "}, "--pending-action", false, "start-service"},
      {{"--elevated-gui"}, "--pending-action", false, ""},
      {{" --TRAY "}, "--tray", true, ""},
      // The flag as the last argument gives nothing; the first match wins, also with an empty
      // value, and the argument after the bare flag is taken whatever it holds.
      {{"x", "--pending-action"}, "--pending-action", true, ""},
      {{"--pending-action= ", "--pending-action=stop-service"}, "--pending-action", false, ""},
      {{"--pending-action", "--pending-action=start-service"},
       "--pending-action",
       true,
       "--pending-action=start-service"},
      // The two-argument form is not trimmed and is matched untrimmed.
      {{" --pending-action", "stop-service"}, "--pending-action", true, ""},
      // A letter that lowers to another length: the value keeps its own letters.
      {{"--\u212Aind=Mixed Case"}, "--kind", false, "Mixed Case"},
      {{"--kind=\u212Aelvin"}, "--kind", false, "\u212Aelvin"},
  };
  for (const ArgCase& c : cases) {
    SCOPED_TRACE(c.flag);
    EXPECT_EQ(hasArgIn(c.args, c.flag), c.has);
    EXPECT_EQ(argValueIn(c.args, c.flag), c.value);
  }
}

TEST(CommandLine, ProcessWideArgs) {
  setCommandLineArgs({"--Tray", "--update-target=C:\\x.exe"});
  EXPECT_TRUE(hasArg("--tray"));
  EXPECT_EQ(argValue("--update-target"), "C:\\x.exe");
  setCommandLineArgs({});
  EXPECT_FALSE(hasArg("--tray"));
}

}  // namespace
}  // namespace vk
