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
