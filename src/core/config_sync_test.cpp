/*
 * Runs the GUI's sync and load functions against loopback HTTP servers and configuration files in
 * a temporary folder. The sync tests feed prepared replies and check both the verdict and the
 * request that was sent. The load test walks down the chain of sources by changing the server and
 * the files step by step.
 */
#include "core/config_sync.h"

#include <gtest/gtest.h>

#include "core/app_paths.h"
#include "core/config_files.h"
#include "core/config_json.h"
#include "platform/environment.h"
#include "support/loopback_http_server.h"
#include "support/temp_dir.h"

namespace vk {
namespace {

using testing::LoopbackHTTPServer;
using testing::ServerReply;

// Points ProgramData and LOCALAPPDATA into the temporary folder, so both configuration files
// belong to the test. dir has to be declared first: the overrides use its path while they are
// built, and members are destroyed in reverse order, so the overrides go before the folder does.
class ConfigSyncTest : public ::testing::Test {
 protected:
  testing::TempDir dir;
  testing::ScopedEnv programData{"ProgramData", platform::joinPath(dir.path(), "ProgramData")};
  testing::ScopedEnv localAppData{"LOCALAPPDATA", platform::joinPath(dir.path(), "Local")};
  std::unique_ptr<platform::HTTPClient> http = platform::makeHTTPClient();
};

TEST_F(ConfigSyncTest, SyncOutcomes) {
  struct Case {
    const char* name;
    ServerReply reply;
    bool ok;
    const char* message;  // null: the decoder's error, whatever its words
  };
  // The 404 row has "ok" true and revision 2, so the status alone makes it fail, and its message
  // is empty because the reply brought none. The last row succeeds although broken JSON follows,
  // since a reply is read by its first value.
  const Case cases[] = {
      {"applied",
       ServerReply::json(200, R"({"ok":true,"message":"config saved; runtime reconciliation queued",)"
                              R"("dns_proxy":{"config_revision":3,"domain_rules":7,"config_applied_at":"x"}})"),
       true, "config saved; runtime reconciliation queued"},
      {"too old for hot apply", ServerReply::json(200, R"({"ok":true,"dns_proxy":{"config_revision":0}})"), false,
       "работающая служба не поддерживает горячее применение; обновите файл службы"},
      {"refused", ServerReply::json(500, R"({"ok":false,"message":"не удалось сохранить"})"), false,
       "не удалось сохранить"},
      {"ok but not 2xx", ServerReply::json(404, R"({"ok":true,"dns_proxy":{"config_revision":2}})"), false, ""},
      {"not JSON", ServerReply::text(200, "404 page not found"), false, nullptr},
      {"bytes after the reply",
       ServerReply::json(200, R"({"ok":true,"dns_proxy":{"config_revision":4}})"
                              "\n{\"trailing\""),
       true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new server for each row keeps the request count below to that row's single post.
    LoopbackHTTPServer server([&](const auto&) { return c.reply; });
    VeskConfig config = defaultConfig();
    config.Gateway = "127.0.0.4";
    auto [ok, reply] = syncConfigToServiceDetailed(*http, config, server.baseURL());
    EXPECT_EQ(ok, c.ok);
    if (c.message) {
      EXPECT_EQ(reply.Message, c.message);
    } else {
      EXPECT_FALSE(reply.Message.empty());
    }
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].method, "POST");
    EXPECT_EQ(requests[0].target, "/config");
    EXPECT_EQ(requests[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(requests[0].header("Origin").has_value());
    // The sync normalises before it encodes, so the expected body is built the same way and not
    // from the raw config.
    EXPECT_EQ(requests[0].body, encodeConfigCompact(normalizeConfigValues(config)));
  }
}

TEST_F(ConfigSyncTest, SyncTransportFailureLeavesItsReason) {
  std::string baseURL;
  {
    // The server lives only inside this block while its address outlives it, so the post finds no
    // listener.
    LoopbackHTTPServer closed([](const auto&) { return ServerReply::json(200, "{}"); });
    baseURL = closed.baseURL();
  }
  auto [ok, reply] = syncConfigToServiceDetailed(*http, defaultConfig(), baseURL);
  EXPECT_FALSE(ok);
  EXPECT_FALSE(reply.Message.empty());
}

// The steps build on each other: no files at first, then a user copy, then a malformed
// machine-wide file, then a good one. Reordering them changes what the later expectations prove.
TEST_F(ConfigSyncTest, LoadChainServiceThenMachineFileThenUserFileThenDefaults) {
  VeskConfig fromService = defaultConfig();
  fromService.Gateway = "127.0.0.1";
  LoopbackHTTPServer service([&](const auto&) { return ServerReply::json(200, encodeConfigCompact(fromService)); });
  LoopbackHTTPServer broken([](const auto&) { return ServerReply::json(200, "{"); });
  LoopbackHTTPServer missing([](const auto&) { return ServerReply::text(404, "404 page not found"); });

  EXPECT_EQ(loadConfig(*http, service.baseURL()).Gateway, "127.0.0.1");
  // The first JSON value of the body is the record; what follows is not read.
  LoopbackHTTPServer trailing(
      [&](const auto&) { return ServerReply::json(200, encodeConfigCompact(fromService) + "\n]garbage"); });
  EXPECT_EQ(loadConfig(*http, trailing.baseURL()).Gateway, "127.0.0.1");
  // The service reply is decoded over zeros, not defaults.
  LoopbackHTTPServer sparse([](const auto&) { return ServerReply::json(200, R"({"gateway":"127.0.0.2"})"); });
  EXPECT_TRUE(loadConfig(*http, sparse.baseURL()).DomainSuffixes.empty());

  // Neither file exists yet, so the 404 takes the chain to its end.
  EXPECT_EQ(loadConfig(*http, missing.baseURL()), defaultConfig());

  VeskConfig userCopy = defaultConfig();
  userCopy.Gateway = "127.0.0.3";
  testing::writeFile(legacyUserConfigPath(), encodeConfigIndented(userCopy));
  // With no machine-wide file the user copy counts as a pending edit, which loadConfig returns
  // before it asks the service.
  EXPECT_EQ(loadConfig(*http, broken.baseURL()).Gateway, "127.0.0.3");

  testing::writeFile(serviceConfigPath(), "{ not json");  // malformed: falls through to the user copy
  EXPECT_EQ(loadConfig(*http, missing.baseURL()).Gateway, "127.0.0.3");

  VeskConfig machine = defaultConfig();
  machine.Gateway = "127.0.0.5";
  // Written after the user copy, this file is not the older of the two, so no edit is pending and
  // the 404 leads on to it.
  ASSERT_TRUE(saveServiceConfig(machine));
  EXPECT_EQ(loadConfig(*http, missing.baseURL()).Gateway, "127.0.0.5");
}

}  // namespace
}  // namespace vk
