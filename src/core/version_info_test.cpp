#include "core/version_info.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/build_info.h"
#include "platform/environment.h"
#include "platform/session.h"

namespace vk {
namespace {

TEST(VersionInfo, ModeIsServiceOnlyForAnExactServiceArgumentInAnyCase) {
  struct Case {
    std::vector<std::string> args;
    const char* mode;
  };
  const std::vector<Case> cases = {
      {{}, "gui"},
      {{"--version-json"}, "gui"},
      {{"--version-json", "--service"}, "service"},
      {{"--SERVICE", "--version-json"}, "service"},
      {{"--version-json", "--Service"}, "service"},
      {{"--version-json", " --service"}, "gui"},
      {{"--version-json", "--service "}, "gui"},
      {{"--version-json", "--service=1"}, "gui"},
      {{"service"}, "gui"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    EXPECT_EQ(currentVersionInfo(c.args).Mode, c.mode);
  }
}

TEST(VersionInfo, DescribesThisProcess) {
  const VersionInfo info = currentVersionInfo({});
  EXPECT_TRUE(info.OK);
  EXPECT_EQ(info.App, "Vardelkin");
  EXPECT_EQ(info.Build, buildLabel);
  EXPECT_EQ(info.ExePath, platform::executablePath().value_or(""));
  EXPECT_FALSE(info.ExePath.empty());
  EXPECT_GT(info.PID, 0);
  EXPECT_EQ(info.PID, static_cast<std::int64_t>(platform::currentProcessId()));
  EXPECT_EQ(info.Message, "");
}

TEST(VersionInfo, JSONLineKeepsKeyOrderAndEscapesHTML) {
  VersionInfo info;
  info.Build = "b";
  info.Mode = "service";
  info.ExePath = "C:\\Program Files\\<a>&b.exe";
  info.PID = 4321;
  EXPECT_EQ(versionInfoJSON(info),
            "{\"ok\":true,\"app\":\"Vardelkin\",\"build\":\"b\",\"mode\":\"service\","
            "\"exe_path\":\"C:\\\\Program Files\\\\\\u003ca\\u003e\\u0026b.exe\",\"pid\":4321,\"message\":\"\"}");
}

TEST(VersionInfo, WritesOneLineEndingInLineFeed) {
  std::FILE* out = std::tmpfile();
  ASSERT_NE(out, nullptr);
  writeVersionJSONAndExit(out, {"--version-json", "--service"});
  std::rewind(out);
  std::string written;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, out)) > 0;) written.append(buf, n);
  std::fclose(out);
  EXPECT_EQ(written, versionInfoJSON(currentVersionInfo({"--service"})) + "\n");
  EXPECT_EQ(written.find('\n'), written.size() - 1);
}

}  // namespace
}  // namespace vk
