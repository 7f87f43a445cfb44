#include "core/first_start_request.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "base/time_format.h"
#include "core/app_paths.h"
#include "platform/environment.h"
#include "platform/files.h"
#include "support/fake_clock.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

class FirstStartRequestTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::ScopedEnv localAppData{"LOCALAPPDATA", dir.path()};
  testing::FakeClock clock;

  std::string requestCreatedAt(std::chrono::seconds offset) {
    return "{\"created_at\": \"" + formatRFC3339UTC(clock.now() + offset) +
           "\", \"config\": {\"gateway\": \" 127.0.0.7 \"}}";
  }
};

TEST_F(FirstStartRequestTest, WrittenRequestReadsBackNormalised) {
  VeskConfig c = defaultConfig();
  c.Gateway = "127.0.0.5";
  c.MatchDNS = "::ffff:127.0.0.6";
  ASSERT_TRUE(writeFirstStartRequest(c, clock));
  const std::string text = testing::readFile(firstStartRequestPath());
  EXPECT_EQ(text.rfind("{\n  \"created_at\": \"", 0), 0u);
  EXPECT_NE(text.back(), '\n');
  auto read = readFirstStartRequestAt("  ", clock);
  ASSERT_TRUE(read) << read.error().message();
  EXPECT_EQ(read->Config.Gateway, "127.0.0.5");
  EXPECT_EQ(read->Config.MatchDNS, "127.0.0.6");
}

TEST_F(FirstStartRequestTest, RequestIsTheUsersAloneAndReplacesAnEarlierOne) {
  namespace fs = std::filesystem;
  testing::writeFile(firstStartRequestPath(), requestCreatedAt(std::chrono::seconds(0)));
  fs::permissions(platform::toFsPath(firstStartRequestPath()), fs::perms::all);
  VeskConfig c = defaultConfig();
  c.Gateway = "127.0.0.8";
  ASSERT_TRUE(writeFirstStartRequest(c, clock));
  const auto perms = fs::status(platform::toFsPath(firstStartRequestPath())).permissions();
  EXPECT_EQ(perms & (fs::perms::group_all | fs::perms::others_all), fs::perms::none);
  EXPECT_EQ(readFirstStartRequestAt("", clock)->Config.Gateway, "127.0.0.8");
  for (const auto& entry : fs::directory_iterator(platform::toFsPath(firstStartRequestPath()).parent_path())) {
    EXPECT_FALSE(entry.path().extension() == ".tmp") << entry.path();
  }
}

TEST_F(FirstStartRequestTest, AgeWindow) {
  using std::chrono::seconds;
  struct Case {
    std::string body;
    const char* error;  // null: accepted
  };
  const Case cases[] = {
      {requestCreatedAt(-seconds(1799)), nullptr},
      {requestCreatedAt(-seconds(1800)), nullptr},
      {requestCreatedAt(seconds(120)), nullptr},
      {requestCreatedAt(-seconds(1801)), "запрос первого запуска устарел"},
      {requestCreatedAt(seconds(121)), "запрос первого запуска устарел"},
      {R"({"created_at": "yesterday"})", "запрос первого запуска устарел"},
      {R"({"created_at": "   "})", "в запросе первого запуска отсутствует время создания"},
      {R"({"config": {}})", "в запросе первого запуска отсутствует время создания"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    testing::writeFile(dir.file("req.json"), c.body);
    auto read = readFirstStartRequestAt(dir.file("req.json"), clock);
    if (c.error == nullptr) {
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(read->Config.Gateway, "127.0.0.7");
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().message(), c.error);
    }
  }
}

TEST_F(FirstStartRequestTest, ReadAndDecodeErrorsPassThrough) {
  EXPECT_FALSE(readFirstStartRequestAt(dir.file("missing.json"), clock));
  testing::writeFile(dir.file("bad.json"), "{");
  auto bad = readFirstStartRequestAt(dir.file("bad.json"), clock);
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().message().find("JSON"), std::string::npos);
}

}  // namespace
}  // namespace vk
