// The configuration between its files and the service API, over real HTTP: a large common
// list, a record over the size limit, and an edit the GUI saved while the service was offline.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/format.h"
#include "core/app_paths.h"
#include "core/config_files.h"
#include "core/config_json.h"
#include "core/config_sync.h"
#include "core/first_start_request.h"
#include "core/service_api_client.h"
#include "platform/files.h"
#include "support/api_test_support.h"

namespace vk {
namespace {

using namespace std::chrono_literals;

// The size of a large common list; sorted, so the list survives normalisation unchanged.
std::vector<std::string> largeRuleList() {
  std::vector<std::string> rules;
  rules.reserve(60000);
  for (int i = 0; i < 60000; ++i) rules.push_back(sformat("rule-%06d.common-list.example.org", i));
  return rules;
}

class ConfigFilesAPITest : public testing::APIServerFixture {
 protected:
  void SetUp() override { start(); }

  platform::HTTPResponse slowRequest(const std::string& method, const std::string& path, std::string body = {}) {
    platform::HTTPRequest r;
    r.method = method;
    r.url = base + path;
    if (method == "POST") r.headers = {{"Content-Type", "application/json"}};
    r.body = std::move(body);
    r.timeout = 120s;
    r.maxResponseBytes = kServiceAPIMaxReplyBytes;
    auto reply = http->send(r);
    EXPECT_TRUE(reply) << reply.error().message();
    return reply ? *reply : platform::HTTPResponse{};
  }

  testing::ScopedEnv localAppData{"LOCALAPPDATA", dir.file("Local")};
};

TEST_F(ConfigFilesAPITest, SixtyThousandRulesSaveLoadAndPassPostConfigUnchanged) {
  VeskConfig big = defaultConfig();
  big.Gateway = "127.0.0.5";
  big.CommonDomainSuffixes = largeRuleList();
  big.PersonalDomainSuffixes = {"personal.example.net"};
  big.DomainSuffixes = big.CommonDomainSuffixes;
  big.DomainSuffixes.push_back("personal.example.net");
  const VeskConfig want = normalizeConfigValues(big);
  ASSERT_EQ(want.CommonDomainSuffixes.size(), 60000u);

  // Larger than the old 4 MiB file bound and the old 1 MiB body cap.
  ASSERT_TRUE(saveServiceConfig(big));
  EXPECT_GT(std::filesystem::file_size(platform::toFsPath(serviceConfigPath())), std::uintmax_t{4} << 20);
  auto [loaded, read] = loadConfigFromFile(serviceConfigPath());
  ASSERT_TRUE(read);
  EXPECT_EQ(loaded, want);

  // The body the GUI sends, over HTTP with a deadline that an instrumented build on a busy
  // machine also meets (the GUI's own is 10 s).
  std::filesystem::remove(platform::toFsPath(serviceConfigPath()));
  const std::string body = encodeConfigCompact(want);
  EXPECT_GT(body.size(), std::size_t{1} << 20);
  auto posted = slowRequest("POST", "/config", body);
  ASSERT_EQ(posted.status, 200) << posted.body.substr(0, 200);
  const JSON reply = bodyJSON(posted);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["dns_proxy"]["domain_rules"], 60001);
  EXPECT_EQ(loadServiceConfig(), want);
  EXPECT_EQ(*live.currentServiceDNSProxyConfig().config, want);

  // GET /config carries it back whole.
  auto r = slowRequest("GET", "/config");
  ASSERT_EQ(r.status, 200);
  EXPECT_GT(r.body.size(), std::size_t{1} << 20);
  auto fromAPI = decodeConfigOver(r.body, VeskConfig{}, JSONExtent::firstValue);
  ASSERT_TRUE(fromAPI) << fromAPI.error().message();
  EXPECT_EQ(normalizeConfigValues(std::move(*fromAPI)), want);
}

TEST_F(ConfigFilesAPITest, ARecordOverTheLimitIsRefusedAndNothingIsWritten) {
  VeskConfig small = defaultConfig();
  small.Gateway = "127.0.0.5";
  ASSERT_TRUE(syncConfigToServiceDetailed(*http, small, base).first);
  const std::string machineFile = testing::readFile(serviceConfigPath());
  const auto revision = live.currentServiceDNSProxyConfig().revision;

  VeskConfig huge = small;
  huge.Gateway = "127.0.0.6";
  huge.RiskyVPNDriverConsent = std::string(kMaxConfigBytes, 'x');
  const std::string tooLarge = "конфигурация слишком велика: ";

  for (const auto& [name, save] : std::vector<std::pair<const char*, std::function<Status()>>>{
           {"service save", [&] { return saveServiceConfig(huge); }},
           {"GUI save", [&] { return saveConfig(huge); }},
           {"first-start request", [&] { return writeFirstStartRequest(huge); }},
       }) {
    SCOPED_TRACE(name);
    Status saved = save();
    ASSERT_FALSE(saved);
    EXPECT_TRUE(saved.error().message().starts_with(tooLarge)) << saved.error().message();
  }
  auto [ok, reply] = syncConfigToServiceDetailed(*http, huge, base);
  EXPECT_FALSE(ok);
  EXPECT_TRUE(reply.Message.starts_with(tooLarge)) << reply.Message;

  EXPECT_EQ(testing::readFile(serviceConfigPath()), machineFile);
  EXPECT_FALSE(testing::fileExists(legacyUserConfigPath()));
  EXPECT_FALSE(testing::fileExists(firstStartRequestPath()));
  EXPECT_EQ(live.currentServiceDNSProxyConfig().revision, revision);
  EXPECT_EQ(live.currentServiceDNSProxyConfig().config->Gateway, "127.0.0.5");
}

TEST_F(ConfigFilesAPITest, AnOfflineGUISaveLoadsAtTheNextStartAndReachesTheServiceWhenItAnswers) {
  VeskConfig before = defaultConfig();
  before.Gateway = "127.0.0.5";
  ASSERT_TRUE(saveServiceConfig(before));
  std::filesystem::last_write_time(platform::toFsPath(serviceConfigPath()),
                                   std::filesystem::file_time_type::clock::now() - 1h);

  // The machine-wide folder refuses the GUI's file, as an installed one does for users.
  testing::ScopedEnv machine{"VARDELKIN_WINSIM", dir.file("machine")};
  std::filesystem::create_directories(platform::toFsPath(dir.file("machine")));
  testing::writeFile(dir.file("machine/faults.json"), R"({"file_hooks": [{"path_suffix": ")" + serviceConfigPath() +
                                                          R"(", "op": "rename", "action": "fail", "nth": 1}]})");

  stop();
  const std::string offline = base;
  VeskConfig edit = before;
  edit.Gateway = "127.0.0.7";
  edit.TrackedApps = {"C:\\Apps\\game.exe"};
  ASSERT_FALSE(saveConfig(edit));
  EXPECT_FALSE(syncConfigToService(*http, edit, offline));
  const VeskConfig saved = normalizeConfigValues(edit);

  // The next start, the service still offline: the edit is what the GUI loads.
  EXPECT_EQ(loadConfig(*http, offline), saved);
  EXPECT_FALSE(syncPendingConfigToService(*http, offline));

  // The service answers with what it holds; the newer edit still wins, and reaches it.
  start();
  EXPECT_EQ(loadConfigFromServiceAPI(*http, base).first.Gateway, "127.0.0.5");
  EXPECT_EQ(loadConfig(*http, base), saved);
  ASSERT_TRUE(syncPendingConfigToService(*http, base));
  EXPECT_EQ(loadServiceConfig(), saved);
  EXPECT_EQ(live.currentServiceDNSProxyConfig().config->Gateway, "127.0.0.7");

  // Nothing is pending any more: the service's record is the GUI's again.
  EXPECT_FALSE(pendingUserConfig());
  EXPECT_TRUE(syncPendingConfigToService(*http, base));
  EXPECT_EQ(loadConfig(*http, base), saved);
}

}  // namespace
}  // namespace vk
