/*
 * Exercises the service's HTTP handlers through a started API server and compares the replies with
 * the fixture's shared parts, among them the live configuration, the event log and the
 * configuration file. A configuration post is followed from decoding and checking to the saved
 * file, the installed revision and the recovery check asked for afterwards; a refused post must
 * leave these as they were. Times come from a clock that the tests advance by hand, so they can be
 * compared exactly. The last fixture also runs an I/O thread, which has to end before the objects
 * it works on are destroyed.
 */
#include "service/api_handlers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include "base/time_format.h"
#include "core/build_info.h"
#include "core/config_files.h"
#include "core/config_json.h"
#include "core/config_json_fields.h"
#include "dnsproxy/dns_domain_cache.h"
#include "dnsproxy/dns_events_json.h"
#include "dnsproxy/dns_exchange.h"
#include "dnsproxy/dns_query_handler.h"
#include "dnsproxy/dns_queue.h"
#include "platform/session.h"
#include "service/api_dns_status.h"
#include "support/api_test_support.h"
#include "support/fake_upstream.h"
#include "support/proxy_phase.h"

namespace vk {
namespace {

using namespace std::chrono_literals;

// The server already runs when a test body begins. A test that needs a forward queue or a domain
// cache therefore sets it in the context before the request that reads it.
class APIHandlersTest : public testing::APIServerFixture {
 protected:
  void SetUp() override { start(); }

  // Uses EXPECT, since a fatal assertion is not possible in a function that returns a value; on a
  // wrong status the test goes on and the body is printed.
  JSON postConfig(const std::string& body, int expectedStatus = 200) {
    auto r = postJSON("/config", body);
    EXPECT_EQ(r.status, expectedStatus) << r.body;
    return bodyJSON(r);
  }
  // The recovery check is asked for after the reply is written, so it may trail the reply.
  std::vector<std::string> waitForRecoveryReasons(std::size_t n) {
    // Waits for about 5 seconds at most, 500 times 10 ms, and returns what is there by then, so a
    // check that never comes shows up as a mismatch in the caller.
    for (int i = 0; i < 500 && recoveryReasons().size() < n; ++i) std::this_thread::sleep_for(10ms);
    return recoveryReasons();
  }
};

TEST_F(APIHandlersTest, StatusWithoutConfigFile) {
  // Taken before the clock moves, because started_at has to stay at the start time.
  const std::string startedAt = formatRFC3339UTC(clock.now());
  clock.advance(90s);
  // Makes 90.9 seconds in all, while 90 are expected below: the uptime is cut to whole seconds,
  // not rounded.
  clock.advance(900ms);
  auto r = get("/status");
  ASSERT_EQ(r.status, 200);
  const JSON s = bodyJSON(r);
  // Compares the order as well as the names, and so also proves that gateway_checked_at and
  // gateway_lost_at are left out before the first probe.
  EXPECT_EQ(keysOf(s),
            (std::vector<std::string>{"ok", "service", "app", "mode", "build", "pid", "started_at", "uptime_seconds",
                                      "gateway", "gateway_required", "gateway_checked", "gateway_available",
                                      "gateway_fail_safe", "gateway_grace_seconds", "message"}));
  EXPECT_EQ(s["ok"], true);
  EXPECT_EQ(s["service"], "VardelkinService");
  EXPECT_EQ(s["app"], "Vardelkin");
  EXPECT_EQ(s["mode"], "service");
  EXPECT_EQ(s["build"], std::string(buildLabel));
  EXPECT_EQ(s["pid"], platform::currentProcessId());
  EXPECT_EQ(s["started_at"], startedAt);
  EXPECT_EQ(s["uptime_seconds"], 90);
  EXPECT_EQ(s["gateway"], kDefaultGateway);
  EXPECT_EQ(s["gateway_required"], false);
  EXPECT_EQ(s["gateway_checked"], false);
  EXPECT_EQ(s["gateway_available"], false);
  EXPECT_EQ(s["gateway_fail_safe"], false);
  EXPECT_EQ(s["gateway_grace_seconds"], 10);
  EXPECT_EQ(s["message"], "vesk service api online");
}

TEST_F(APIHandlersTest, StatusGatewayFieldsFollowTheConfiguredGateway) {
  const auto probedAt = clock.now() - 3s;
  const auto lostAt = clock.now() - 12s;
  // The probe is stored under its address, and a status finds it only if the configured gateway is
  // that same address.
  gateway.probes["10.0.0.1"] = {
      .checked = true, .available = false, .checkedAt = probedAt, .failSafe = true, .lostAt = lostAt};
  struct Case {
    const char* file;
    bool required;
    bool checked;
  };
  const Case cases[] = {
      {R"({"gateway":"10.0.0.1","dns_proxy_enabled":true})", true, true},
      {R"({"gateway":"10.0.0.1","app_auto_route_enabled":true})", true, true},
      {R"({"gateway":" 10.0.0.1 "})", false, true},
      // The gateway changed but was not probed yet: the old probe does not count.
      {R"({"gateway":"10.0.0.2","dns_proxy_enabled":true})", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    // Replaced while the server runs: the next status has to follow the new file without a
    // restart.
    testing::writeFile(serviceConfigPath(), c.file);
    const JSON s = bodyJSON(get("/status"));
    EXPECT_EQ(s["gateway_required"], c.required);
    EXPECT_EQ(s["gateway_checked"], c.checked);
    EXPECT_EQ(s["gateway_available"], false);
    // The stored probe has failSafe set, so this field is true exactly where the probe was found.
    EXPECT_EQ(s["gateway_fail_safe"], c.checked);
    if (c.checked) {
      EXPECT_EQ(s["gateway"], "10.0.0.1");
      EXPECT_EQ(s["gateway_checked_at"], formatRFC3339UTC(probedAt));
      EXPECT_EQ(s["gateway_lost_at"], formatRFC3339UTC(lostAt));
    } else {
      EXPECT_FALSE(s.contains("gateway_checked_at"));
      EXPECT_FALSE(s.contains("gateway_lost_at"));
    }
  }
}

TEST_F(APIHandlersTest, StatusDecodesTheConfigurationOncePerVersionOfTheFile) {
  VeskConfig config = defaultConfig();
  config.Gateway = "10.0.0.1";
  config.DNSProxyEnabled = true;
  for (int i = 0; i < 2000; ++i) config.DomainSuffixes.push_back("name" + std::to_string(i) + ".example");
  ASSERT_TRUE(saveServiceConfig(config));
  // Taken after the save, so that any decoding done by the save stays out of the difference. The
  // five requests below may add one decode between them.
  const std::uint64_t before = serviceConfigCache().parses();
  for (int i = 0; i < 5; ++i) {
    const JSON s = bodyJSON(get("/status"));
    EXPECT_EQ(s["gateway"], "10.0.0.1");
    EXPECT_EQ(s["gateway_required"], true);
  }
  EXPECT_EQ(serviceConfigCache().parses() - before, 1u);

  config.Gateway = "10.0.0.2";  // the same size
  ASSERT_TRUE(saveServiceConfig(config));
  EXPECT_EQ(bodyJSON(get("/status"))["gateway"], "10.0.0.2");
  EXPECT_EQ(serviceConfigCache().parses() - before, 2u);
}

// Both methods get the same reply, with its keys in alphabetical order, unlike the status, which
// has an order of its own.
TEST_F(APIHandlersTest, PingRepliesWithSortedKeys) {
  for (const char* method : {"GET", "POST"}) {
    SCOPED_TRACE(method);
    auto r = request(method, "/ping", "", {{"Content-Type", "application/json"}});
    ASSERT_EQ(r.status, 200);
    const JSON p = bodyJSON(r);
    EXPECT_EQ(keysOf(p), (std::vector<std::string>{"build", "ok", "pid", "pong", "service", "time"}));
    EXPECT_EQ(p["build"], std::string(buildLabel));
    EXPECT_EQ(p["ok"], true);
    EXPECT_EQ(p["pid"], platform::currentProcessId());
    EXPECT_EQ(p["pong"], true);
    EXPECT_EQ(p["service"], "VardelkinService");
    EXPECT_EQ(p["time"], formatRFC3339UTC(clock.now()));
  }
}

TEST_F(APIHandlersTest, GetConfigIsTheBareRecord) {
  auto r = get("/config");
  ASSERT_EQ(r.status, 200);
  // Compares the bytes, so that the compact form, the final line break and the lack of any wrapper
  // around the record are covered too.
  EXPECT_EQ(r.body, dumpCompactHTMLSafe(toJSON(defaultConfig())) + "\n");

  // The file names two fields only; the others are expected at their defaults. A posted body is
  // treated differently: what it leaves out does not come from defaultConfig().
  testing::writeFile(serviceConfigPath(), R"({"gateway":" 10.1.1.1 ","domain_suffixes":["B.com","a.com"]})");
  VeskConfig expected = defaultConfig();
  expected.Gateway = "10.1.1.1";
  expected.DomainSuffixes = {"a.com", "b.com"};  // the rule lists' canonical form
  EXPECT_EQ(get("/config").body, dumpCompactHTMLSafe(toJSON(expected)) + "\n");
}

// A post replaces the whole record. The body is decoded over an empty VeskConfig, after which
// gateway, match server and route lifetime get their defaults. So "{}" also empties the list of
// domain rules, and domain_rules is 0 rather than the size of the default list.
TEST_F(APIHandlersTest, PostEmptyObjectSavesAndInstallsZeroValuesWithDefaults) {
  const JSON reply = postConfig("{}");
  EXPECT_EQ(keysOf(reply), (std::vector<std::string>{"ok", "message", "dns_proxy", "recovery"}));
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["message"], "config saved; runtime reconciliation queued");
  EXPECT_EQ(reply["recovery"], JSON::object());

  VeskConfig expected;
  expected.Gateway = kDefaultGateway;
  expected.MatchDNS = kDefaultMatchDNS;
  expected.AppRouteTTLMinutes = 60;
  // The file and the live configuration have to hold the same completed record, not the bare one
  // that was posted.
  EXPECT_EQ(loadServiceConfig(), expected);
  const LiveConfigSnapshot installed = live.currentServiceDNSProxyConfig();
  EXPECT_EQ(*installed.config, expected);

  const JSON& proxy = reply["dns_proxy"];
  EXPECT_GE(proxy["config_revision"].get<std::uint64_t>(), 1u);
  // The reply is made after the install and so names the new revision already.
  EXPECT_EQ(proxy["config_revision"], installed.revision);
  EXPECT_EQ(proxy["config_applied_at"], formatRFC3339UTC(clock.now()));
  EXPECT_EQ(proxy["config_apply_reason"], "config_update");
  EXPECT_EQ(proxy["domain_rules"], 0);
  EXPECT_EQ(proxy["enabled"], false);
  EXPECT_EQ(proxy["gateway"], kDefaultGateway);
  EXPECT_EQ(proxy["message"], "dns proxy runtime status");
  // The same reason as above, but passed to the recovery check, which is asked for once per
  // accepted post.
  EXPECT_EQ(waitForRecoveryReasons(1), std::vector<std::string>{"config_update"});
}

TEST_F(APIHandlersTest, PostConfigNormalisesGatewayAndMatchServer) {
  struct Case {
    const char* body;
    const char* gateway;
    const char* matchDNS;
  };
  // An IPv4 address in its IPv6-mapped form is kept as plain IPv4. Keys match in capitals too and
  // unknown ones are passed over, text after the first JSON value is ignored, and null counts as
  // an empty object.
  const Case cases[] = {
      {R"({"match_dns":""})", kDefaultGateway, kDefaultMatchDNS},
      {R"({"gateway":"   "})", kDefaultGateway, kDefaultMatchDNS},
      {R"({"gateway":" 10.0.0.1 ","match_dns":"1.1.1.1"})", "10.0.0.1", "1.1.1.1"},
      {R"({"match_dns":" 10.0.0.5"})", kDefaultGateway, "10.0.0.5"},
      {R"({"match_dns":"::ffff:10.1.2.3"})", kDefaultGateway, "10.1.2.3"},
      {R"({"GATEWAY":"10.2.2.2","unknown":[1,2]})", "10.2.2.2", kDefaultMatchDNS},
      {R"({"gateway":"10.0.0.3"} and whatever follows)", "10.0.0.3", kDefaultMatchDNS},
      {"null", kDefaultGateway, kDefaultMatchDNS},
  };
  // The posts share one server, so nothing of an earlier one may survive: the fourth names no
  // gateway and gets the default, although the third has just saved 10.0.0.1.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    const JSON reply = postConfig(c.body);
    const VeskConfig saved = loadServiceConfig();
    EXPECT_EQ(saved.Gateway, c.gateway);
    EXPECT_EQ(saved.MatchDNS, c.matchDNS);
    EXPECT_EQ(reply["dns_proxy"]["gateway"], c.gateway);
    EXPECT_EQ(reply["dns_proxy"]["match_dns"], c.matchDNS);
  }
}

TEST_F(APIHandlersTest, PostConfigRefusesUndecodableBodyAndChangesNothing) {
  postConfig(R"({"gateway":"10.5.5.5","domain_suffixes":["a.com"]})");
  const std::string file = testing::readFile(serviceConfigPath());
  const LiveConfigSnapshot before = live.currentServiceDNSProxyConfig();
  // Waits for the check of the accepted post. If it came later, it would be counted as the work of
  // a refused one.
  ASSERT_EQ(waitForRecoveryReasons(1).size(), 1u);

  // Text that is not complete JSON, an array in place of the object, values of the wrong type, a
  // fraction for a whole number and a byte that is not valid UTF-8.
  const char* bodies[] = {"not json",
                          "",
                          "{",
                          "[1,2]",
                          R"({"gateway":5})",
                          R"({"dns_proxy_enabled":"yes"})",
                          R"({"app_route_ttl_minutes":1.5})",
                          "\xff"};
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    const JSON reply = postConfig(body, 400);
    // A refusal has these two keys only; the proxy status and the recovery record belong to an
    // accepted post.
    EXPECT_EQ(keysOf(reply), (std::vector<std::string>{"message", "ok"}));
    EXPECT_EQ(reply["ok"], false);
    EXPECT_FALSE(reply["message"].get<std::string>().empty());
    EXPECT_EQ(testing::readFile(serviceConfigPath()), file);
    const LiveConfigSnapshot after = live.currentServiceDNSProxyConfig();
    EXPECT_EQ(after.revision, before.revision);
    // Compares pointers: the very same record must still be installed, not just an equal one.
    EXPECT_EQ(after.config, before.config);
  }
  EXPECT_EQ(recoveryReasons().size(), 1u);
}

TEST_F(APIHandlersTest, PostConfigRefusesAnAddressTheRecordCannotHoldAndChangesNothing) {
  postConfig(R"({"gateway":"10.5.5.5","match_dns":"1.1.1.1"})");
  const std::string file = testing::readFile(serviceConfigPath());
  const LiveConfigSnapshot before = live.currentServiceDNSProxyConfig();
  ASSERT_EQ(waitForRecoveryReasons(1).size(), 1u);

  // All of these decode without error, so it is the address check that refuses them. For the match
  // server that covers host names, IPv6, loopback in plain and mapped form, the unspecified
  // address and multicast.
  const char* bodies[] = {
      R"({"gateway":"-n 5"})",          R"({"gateway":"gw.example","match_dns":"1.1.1.1"})",
      R"({"match_dns":"dns.example"})", R"({"match_dns":"::1"})",
      R"({"match_dns":"127.0.0.1"})",   R"({"match_dns":"::ffff:127.0.0.1"})",
      R"({"match_dns":"0.0.0.0"})",     R"({"match_dns":"224.0.0.251"})",
  };
  for (const char* body : bodies) {
    SCOPED_TRACE(body);
    const JSON reply = postConfig(body, 400);
    EXPECT_EQ(reply["ok"], false);
    // Decodes the body the way the post does and takes the expected text from the check itself, so
    // the reply has to pass that message on unchanged and no copy of the wording is needed here.
    auto decoded = decodeConfigOver(body, VeskConfig{});
    ASSERT_TRUE(decoded);
    const Status checked = checkConfigAddresses(*decoded);
    ASSERT_FALSE(checked);
    EXPECT_EQ(reply["message"], checked.error().message());
    EXPECT_EQ(testing::readFile(serviceConfigPath()), file);
    const LiveConfigSnapshot after = live.currentServiceDNSProxyConfig();
    EXPECT_EQ(after.revision, before.revision);
    EXPECT_EQ(after.config, before.config);
  }
  EXPECT_EQ(recoveryReasons().size(), 1u);
}

// The effective rule list is held to the grammar of the rule lists: a name outside ASCII is
// kept in punycode, which is how queries name it, and a line no rule could match is refused
// with its place, nothing saved or installed.
TEST_F(APIHandlersTest, PostConfigRulesFollowTheGrammar) {
  // Covers trimming, the final dot, lower case and sorting at once. The order is that of the
  // stored form: the Cyrillic name comes first in the body but last in the file, because its
  // punycode begins with "xn--".
  const JSON saved = postConfig(R"({"gateway":"10.5.5.5","domain_suffixes":["Пример.РФ"," Example.COM. ","a.org"]})");
  EXPECT_EQ(saved["ok"], true) << saved.dump();
  EXPECT_EQ(loadServiceConfig().DomainSuffixes,
            (std::vector<std::string>{"a.org", "example.com", "xn--e1afmkfd.xn--p1ai"}));
  // The live rules must be the normalised ones too, since queries are matched against them and not
  // against the file.
  EXPECT_EQ(live.currentServiceDNSProxyConfig().config->DomainSuffixes, loadServiceConfig().DomainSuffixes);
  const std::string file = testing::readFile(serviceConfigPath());
  const LiveConfigSnapshot before = live.currentServiceDNSProxyConfig();

  const std::pair<const char*, const char*> refused[] = {
      {R"(["ok.example","."])", "«.» в строке 2"},
      {R"(["*"])", "«*» в строке 1"},
      {"[\"a\\u0000b\"]", "«a\\x00b» в строке 1"},
      {R"(["exa mple.com"])", "«exa mple.com» в строке 1"},
      {R"(["0.0.0.0/0"])", "«0.0.0.0/0» в строке 1"},
      {"[\"ok.example\",\"пример..рф\"]", "«пример..рф» в строке 2"},
      // One entry is one rule: a line break inside it is a character no name holds.
      {"[\"ok.example\\r\\nb.example\"]", "«ok.example\\r\\nb.example» в строке 1"},
  };
  for (const auto& [list, named] : refused) {
    SCOPED_TRACE(list);
    // The gateway in this body is a good one. That the file stays unchanged shows that one bad
    // rule refuses the whole post, not just the list.
    const JSON reply = postConfig(std::string(R"({"gateway":"10.6.6.6","domain_suffixes":)") + list + "}", 400);
    EXPECT_EQ(reply["ok"], false);
    EXPECT_NE(reply.value("message", "").find(std::string("Правило ") + named + " списка domain_suffixes не принято"),
              std::string::npos)
        << reply.dump();
    EXPECT_EQ(testing::readFile(serviceConfigPath()), file);
    EXPECT_EQ(live.currentServiceDNSProxyConfig().revision, before.revision);
  }
  const JSON tooLong = postConfig(R"({"domain_suffixes":[")" + std::string(300, 'a') + R"(.example"]})", 400);
  EXPECT_NE(tooLong.value("message", "").find("в строке 1 "), std::string::npos) << tooLong.dump();
  EXPECT_EQ(testing::readFile(serviceConfigPath()), file);
}

TEST_F(APIHandlersTest, PostConfigSaveFailureAnswers500AndInstallsNothing) {
  postConfig(R"({"gateway":"10.5.5.5"})");
  const LiveConfigSnapshot before = live.currentServiceDNSProxyConfig();
  ASSERT_EQ(waitForRecoveryReasons(1).size(), 1u);
  testing::writeFile(dir.file("not-a-folder"), "x");
  // ProgramData now names a plain file, below which no folder can be created, so the save fails
  // although the posted body is valid. The object restores the variable at the end of the test.
  testing::ScopedEnv unwritable("ProgramData", dir.file("not-a-folder"));

  const JSON reply = postConfig(R"({"gateway":"10.6.6.6"})", 500);
  EXPECT_EQ(reply["ok"], false);
  EXPECT_FALSE(reply["message"].get<std::string>().empty());
  const LiveConfigSnapshot after = live.currentServiceDNSProxyConfig();
  EXPECT_EQ(after.revision, before.revision);
  EXPECT_EQ(after.config->Gateway, "10.5.5.5");
  EXPECT_EQ(recoveryReasons().size(), 1u);
}

TEST_F(APIHandlersTest, PostConfigReplyCarriesTheRevisionInForce) {
  struct Step {
    const char* body;
    std::uint64_t revisionStep;  // added to the previous revision
    bool appliedNow;             // the apply time moves to this step's time
    int domainRules;
  };
  // The revision moves by 1, 0, 0, 1 and 1. A change of letter case is gone after normalising, and
  // a switch is no part of what the revision counts. The last step changes the gateway alone, so
  // the revision moves while the number of rules stays at 2.
  const Step steps[] = {
      {R"({"domain_suffixes":["a.com"]})", 1, true, 1},
      {R"({"domain_suffixes":["A.com"]})", 0, false, 1},                           // same rules
      {R"({"domain_suffixes":["a.com"],"dns_proxy_enabled":true})", 0, false, 1},  // switches do not count
      {R"({"domain_suffixes":["a.com","b.com"]})", 1, true, 2},
      {R"({"domain_suffixes":["a.com","b.com"],"gateway":"10.7.7.7"})", 1, true, 2},
  };
  // Starts from the revision the fixture has, so that the steps need only their differences.
  std::uint64_t revision = live.currentServiceDNSProxyConfig().revision;
  std::string appliedAt;
  for (const Step& s : steps) {
    SCOPED_TRACE(s.body);
    clock.advance(5s);
    const JSON proxy = postConfig(s.body)["dns_proxy"];
    revision += s.revisionStep;
    // Keeps the earlier time where the revision stands still. The first step applies at 5 seconds,
    // so the replies at 10 and 15 seconds must still name that moment, and the fourth step moves
    // it to 20.
    if (s.appliedNow) appliedAt = formatRFC3339UTC(clock.now());
    EXPECT_EQ(proxy["config_revision"], revision);
    EXPECT_EQ(proxy["config_applied_at"], appliedAt);
    EXPECT_EQ(proxy["domain_rules"], s.domainRules);
    EXPECT_EQ(live.currentServiceDNSProxyConfig().revision, revision);
  }
}

TEST_F(APIHandlersTest, PostConfigReplyCarriesTheLastRecoveryStatus) {
  // The post does not wait for its own recovery check, so its reply carries the result stored
  // before it.
  service.last = JSON{{"ok", true}, {"reason", "timer"}};
  EXPECT_EQ(postConfig("{}")["recovery"], (JSON{{"ok", true}, {"reason", "timer"}}));
}

TEST_F(APIHandlersTest, PostConfigReplyCarriesTheForwardQueueAndTheFastPort53Fields) {
  dnsPriorityQueue queue{clock};
  ctx.forwardQueue = &queue;
  // The two slots are taken directly from the queue, without any DNS query. One is marked as
  // background, and as "active" counts both kinds, the reply has 2 active and 1 background.
  auto held = queue.acquireSync(clock.steadyNow() + 5s, false, 4);
  ASSERT_TRUE(held) << held.error().message();
  auto background = queue.acquireSync(clock.steadyNow() + 5s, true, 4);
  ASSERT_TRUE(background) << background.error().message();

  const JSON proxy = postConfig("{}")["dns_proxy"];
  EXPECT_EQ(proxy["forward_queue"], (JSON{{"active", 2}, {"waiting", 0}, {"background", 1}}));
  EXPECT_EQ(proxy["system_dns_localhost"], false);
  EXPECT_EQ(proxy["port_conflict"], false);
  EXPECT_EQ(proxy["port_conflict_count"], 0);
  EXPECT_EQ(proxy["port_conflict_text"], "");

  (*held)();
  (*background)();
  // Calling what acquireSync returned gives the slot back, so a fresh reply has to show zeros.
  EXPECT_EQ(postConfig("{}")["dns_proxy"]["forward_queue"], (JSON{{"active", 0}, {"waiting", 0}, {"background", 0}}));
}

TEST_F(APIHandlersTest, RepliesEscapeHTMLCharacters) {
  // Refused when posted, with the value in the message; a hand-edited file still holds it.
  const std::string refusal = postConfig(R"({"gateway":"<a&b>","domain_suffixes":["x.com"]})", 400).dump();
  // The reply was parsed and dumped again, which turns the escapes back into plain characters. For
  // that reason the next check posts once more and looks at the raw body.
  EXPECT_NE(refusal.find("<a&b>"), std::string::npos) << refusal;
  EXPECT_EQ(postJSON("/config", R"({"gateway":"<a&b>"})").body.find_first_of("<>&"), std::string::npos);
  testing::writeFile(serviceConfigPath(), R"({"gateway":"<a&b>","domain_suffixes":["x.com"]})");
  for (const char* path : {"/config", "/status"}) {
    SCOPED_TRACE(path);
    const std::string body = get(path).body;
    EXPECT_EQ(body.find_first_of("<>&"), std::string::npos) << body;
    EXPECT_NE(body.find(R"("gateway":"\u003ca\u0026b\u003e")"), std::string::npos) << body;
  }
}

TEST_F(APIHandlersTest, EventsSelectedByAfterAndLimit) {
  // Ids begin at 1, so event N is for domain dN.com and the last id is 250.
  for (int i = 1; i <= 250; ++i) events.appendDNSProxyEvent({.Domain = "d" + std::to_string(i) + ".com"});
  struct Case {
    const char* query;
    std::uint64_t firstID;
    std::size_t count;
  };
  // Without a usable limit the reply holds 200 events, counted from the oldest one after "after".
  // A limit of 400 is still taken and yields all 250, but 401 falls back to 200 and is not cut to
  // 400. Of a repeated parameter the first counts, so after=5&after=100 begins at 6.
  const Case cases[] = {
      {"", 1, 200},
      {"?after=5&limit=0", 6, 200},
      {"?limit=1000", 1, 200},
      {"?limit=401", 1, 200},
      {"?limit=400", 1, 250},
      {"?limit=-5", 1, 200},
      {"?limit=3", 1, 3},
      {"?limit=%2B3", 1, 3},
      {"?limit=3x", 1, 200},
      {"?after=abc", 1, 200},
      {"?after=-1", 1, 200},
      {"?after=247", 248, 3},
      {"?after=%207%20&limit=%202", 8, 2},
      {"?after=5&after=100", 6, 200},
      {"?after&limit", 1, 200},
      {"?after=99999999999999999999999", 0, 0},
      {"?after=250", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    auto r = get(std::string("/dns-proxy/events") + c.query);
    ASSERT_EQ(r.status, 200);
    const JSON reply = bodyJSON(r);
    const JSON& list = reply["events"];
    ASSERT_EQ(list.size(), c.count);
    // An empty list has no front or back to look at, which is why those cases give 0 as the first
    // id.
    if (c.count == 0) continue;
    EXPECT_EQ(list.front()["id"], c.firstID);
    EXPECT_EQ(list.back()["id"], c.firstID + c.count - 1);
    // The id is that of the whole log: with limit=3 the list ends at 3 and next_id is 250 all the
    // same.
    EXPECT_EQ(reply["next_id"], 250);
  }
}

TEST_F(APIHandlersTest, EventsReplyRecord) {
  // Gives the health list its second row; the first is the configured match server.
  upstreams.rememberSystemDNSUpstreams({"127.0.0.3"}, "Ethernet");
  // Sets only the common and personal lists. The rule count expected below is still that of the
  // default list, so the three counts are independent and not added up.
  live.applyServiceDNSProxyConfig("service_start", [] {
    VeskConfig c = defaultConfig();
    c.CommonDomainSuffixes = {"c1.com", "c2.com"};
    c.PersonalDomainSuffixes = {"p.com"};
    return c;
  }());
  events.appendDNSProxyEvent({.Domain = "a.com",
                              .QueryType = "A",
                              .Matched = true,
                              .MatchedRule = "a.com",
                              .MatchSource = "effective",
                              .Upstream = kDefaultMatchDNS,
                              .Transport = "UDP"});
  // Counts seven queries, of which the first three are matches. Appending an event does not move
  // these counters, or the reply would say 8.
  for (int i = 0; i < 7; ++i) events.countDNSProxyQuery(i < 3);
  // Puts the proxy into its ordinary serving phase: "running" is true, and "kept_serving" has to
  // be missing from the keys.
  testing::serveForTest(runState);
  DNSDomainCache cache(runState, clock);
  for (const char* domain : {"a.com", "b.com"}) cache.replace({.Domain = domain, .IPs = {"203.0.113.7"}});
  ctx.domainCache = &cache;

  const JSON reply = bodyJSON(get("/dns-proxy/events"));
  EXPECT_EQ(keysOf(reply),
            (std::vector<std::string>{"ok", "build", "pid", "running", "config_revision", "config_applied_at",
                                      "domain_rules", "common_rules", "personal_rules", "query_count", "match_count",
                                      "cached_domains", "port_conflict", "port_conflict_text", "next_id", "events",
                                      "upstream_health", "message"}));
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["build"], std::string(buildLabel));
  EXPECT_EQ(reply["pid"], platform::currentProcessId());
  EXPECT_EQ(reply["running"], true);
  EXPECT_EQ(reply["config_revision"], 1);
  EXPECT_EQ(reply["config_applied_at"], formatRFC3339UTC(clock.now()));
  EXPECT_EQ(reply["domain_rules"], defaultDomainSuffixes().size());
  EXPECT_EQ(reply["common_rules"], 2);
  EXPECT_EQ(reply["personal_rules"], 1);
  EXPECT_EQ(reply["query_count"], 7);
  EXPECT_EQ(reply["match_count"], 3);
  EXPECT_EQ(reply["cached_domains"], 2);
  EXPECT_EQ(reply["port_conflict"], false);
  EXPECT_EQ(reply["port_conflict_text"], "");
  EXPECT_EQ(reply["next_id"], 1);
  ASSERT_EQ(reply["events"].size(), 1u);
  EXPECT_EQ(reply["events"][0], toJSON(events.dnsProxyEventsAfter(0, 1).front()));
  ASSERT_EQ(reply["upstream_health"].size(), 2u);
  EXPECT_EQ(reply["upstream_health"][0]["server"], kDefaultMatchDNS);
  EXPECT_EQ(reply["upstream_health"][1]["server"], "127.0.0.3");
  EXPECT_EQ(reply["upstream_health"][1]["state"], "unknown");
  EXPECT_EQ(reply["message"], "dns proxy live events");

  // The GUI's decoder reads the same reply back into its record.
  auto decoded = fromJSON<ServiceDNSProxyEventsResponse>(reply);
  ASSERT_TRUE(decoded) << decoded.error().message();
  // Filled by hand and not from the reply, apart from the events and the health rows. The record
  // has no place for build, process id and apply time, and the decoder must pass over those keys
  // without an error.
  ServiceDNSProxyEventsResponse want;
  want.OK = true;
  want.Running = true;
  want.ConfigRevision = 1;
  want.DomainRules = static_cast<std::int64_t>(defaultDomainSuffixes().size());
  want.CommonRules = 2;
  want.PersonalRules = 1;
  want.QueryCount = 7;
  want.MatchCount = 3;
  want.CachedDomains = 2;
  want.NextID = 1;
  want.Events = events.dnsProxyEventsAfter(0, 1);
  // Decodes the rows one by one, so that the decoder of the whole list is held against the one for
  // a single row.
  for (const JSON& row : reply["upstream_health"]) want.UpstreamHealth.push_back(decodeDNSUpstreamHealth(row).value());
  want.Message = "dns proxy live events";
  EXPECT_EQ(*decoded, want);
  ASSERT_EQ(decoded->UpstreamHealth.size(), 2u);
  EXPECT_EQ(decoded->UpstreamHealth[1].Server, "127.0.0.3");
}

TEST_F(APIHandlersTest, ProxyStatusCountsOwnedRoutesAndCachedDomains) {
  DNSDomainCache cache(runState, clock);
  cache.replace({.Domain = "a.com", .IPs = {"203.0.113.7", "203.0.113.8"}});
  // Called directly and not over HTTP, since the fixture's context would supply its own routes and
  // cache.
  const ServiceDNSProxyStatus withCache =
      currentDNSProxyStatusSnapshot({live, runState, events, health, upstreams, clock, nullptr, &cache});
  // Counts domains, not addresses: a.com has two of them and is one entry.
  EXPECT_EQ(withCache.CachedDomains, 1);
  EXPECT_EQ(withCache.ManagedRoutes, 0);  // no routes object: nothing owned
  const JSON j = serviceDNSProxyStatusJSON(withCache);
  const std::vector<std::string> keys = keysOf(j);
  const auto at = std::find(keys.begin(), keys.end(), "match_count");
  ASSERT_NE(at, keys.end());
  // Checks the end of the key order, from the match count on; the place of the forward queue is
  // checked apart.
  EXPECT_EQ(std::vector<std::string>(at + 1, keys.end()),
            (std::vector<std::string>{"system_dns_localhost", "managed_routes", "cached_domains",
                                      "cache_last_checked_at", "port_conflict", "port_conflict_count",
                                      "port_conflict_text", "softether_protection", "message"}));
  const auto healthAt = std::find(keys.begin(), keys.end(), "upstream_health");
  ASSERT_NE(healthAt, keys.end());
  EXPECT_EQ(*(healthAt + 1), "forward_queue");
  EXPECT_EQ(j["cached_domains"], 1);

  // The cache is optional. Without one the status has a count of 0 and an empty time, and taking
  // it is no error.
  const ServiceDNSProxyStatus without =
      currentDNSProxyStatusSnapshot({live, runState, events, health, upstreams, clock});
  EXPECT_EQ(without.CachedDomains, 0);
  EXPECT_EQ(without.CacheLastCheckedAt, "");
}

TEST_F(APIHandlersTest, ClearEmptiesTheLogAndKeepsTheCounter) {
  for (int i = 0; i < 3; ++i) events.appendDNSProxyEvent({.Domain = "x.com"});
  auto cleared = postJSON("/dns-proxy/events/clear");
  ASSERT_EQ(cleared.status, 200);
  // Compares the raw body, which also settles the alphabetical order of the keys.
  EXPECT_EQ(cleared.body, "{\"message\":\"dns proxy live events cleared\",\"next_id\":3,\"ok\":true}\n");

  JSON reply = bodyJSON(get("/dns-proxy/events"));
  EXPECT_EQ(reply["events"], JSON::array());
  EXPECT_EQ(reply["next_id"], 3);

  // A client that has seen id 3 goes on asking from there. If clearing set the counter back, this
  // event would get id 1 and such a client would never be shown it.
  events.appendDNSProxyEvent({.Domain = "y.com"});
  reply = bodyJSON(get("/dns-proxy/events?after=3"));
  ASSERT_EQ(reply["events"].size(), 1u);
  EXPECT_EQ(reply["events"][0]["id"], 4);
}

TEST_F(APIHandlersTest, DomainTestIsNotServedWithoutTheProxy) {
  // The plain fixture has no query handler, so even a well-formed domain gets 404 and not 400.
  EXPECT_EQ(get("/dns-proxy/test?domain=example.com").status, 404);
}

// The rule test over a real forwarder to fake upstream servers on loopback.
class DomainTestAPITest : public testing::APIServerFixture {
 protected:
  void SetUp() override {
    auto match = testing::FakeUpstream::start({.address = "127.0.0.2"});
    ASSERT_TRUE(match) << match.error().message();
    matchServer = std::move(*match);
    // The forwarder has one port setting for all its upstreams. The second server therefore takes
    // the port the first one got, and the two differ by loopback address only.
    auto system = testing::FakeUpstream::start({.address = "127.0.0.3", .port = matchServer->port()});
    ASSERT_TRUE(system) << system.error().message();
    systemServer = std::move(*system);

    forwarder = std::make_unique<DNSForwarder>(io.get_executor(), queue, health, runState.riskyDriverMode, clock,
                                               DNSForwardSettings{.upstreamPort = matchServer->port()});
    VeskConfig config = defaultConfig();
    config.MatchDNS = "127.0.0.2";
    config.DomainSuffixes = {"example.com"};
    live.applyServiceDNSProxyConfig("service_start", config);
    upstreams.rememberSystemDNSUpstreams({"127.0.0.3"}, "Ethernet");
    handler = std::make_unique<DNSQueryHandler>(live, upstreams, *forwarder, events,
                                                DNSQueryHandlerHooks{.log = [](const std::string&) {}});
    // Set before the server starts, so no request finds the pointer empty. The I/O thread too
    // starts only when everything it may touch has been built.
    ctx.queryHandler = handler.get();
    ioThread = std::thread([this] { io.run(); });
    start();
  }
  // The order matters. The server stops first, so no request is still using the handler; then the
  // I/O loop is ended and its thread joined before the members go. The thread is not joinable when
  // the set-up gave up early, hence the question.
  void TearDown() override {
    stop();
    work.reset();
    io.stop();
    if (ioThread.joinable()) ioThread.join();
  }

  boost::asio::io_context io;
  // Keeps io.run() from returning while nothing is pending, which is the case until the first
  // request comes.
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work{
      boost::asio::make_work_guard(io)};
  std::thread ioThread;
  std::unique_ptr<testing::FakeUpstream> matchServer, systemServer;
  // Members are destroyed in reverse order: the handler before the forwarder it refers to, and the
  // forwarder before this queue and the I/O context. Moving a declaration could leave one of them
  // with a dangling reference.
  dnsPriorityQueue queue{clock};
  std::unique_ptr<DNSForwarder> forwarder;
  std::unique_ptr<DNSQueryHandler> handler;
};

TEST_F(DomainTestAPITest, StatusCodesAndRecords) {
  using testing::FakeDNSAction;
  enum class Asked { None, Match, System };
  struct Case {
    const char* query;
    Asked asked;  // the server the name goes to
    std::optional<FakeDNSAction> action;
    int status;
    const char* domain;
    const char* error;  // the start of it
    std::vector<std::string> ips;
  };
  const Case cases[] = {
      {"", Asked::None, {}, 400, "", "domain is required", {}},
      {"?domain=", Asked::None, {}, 400, "", "domain is required", {}},
      {"?domain=%20%2A.%20", Asked::None, {}, 400, "", "domain is required", {}},
      {"?domain=https%3A%2F%2FWWW.Example.COM%3A8443%2Fpath",
       Asked::Match,
       FakeDNSAction::answer({{"203.0.113.7", 60}}),
       200,
       "www.example.com",
       "",
       {"203.0.113.7"}},
      {"?domain=other.org", Asked::System, FakeDNSAction::nxDomain(), 200, "other.org", "", {}},
      {"?domain=exa_mple.com", Asked::None, {}, 400, "exa_mple.com", "unsupported character", {}},
      {"?domain=broken.example.com", Asked::Match, FakeDNSAction::servFail(), 502, "broken.example.com", "", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    // The servers live through all cases, so each case looks at the growth of the counters.
    const std::size_t matchQueries = matchServer->queryCount(), systemQueries = systemServer->queryCount();
    // Queued before the request, so that the answer is ready when the query arrives.
    if (c.action) (c.asked == Asked::Match ? matchServer : systemServer)->push(*c.action);
    auto r = get(std::string("/dns-proxy/test") + c.query);
    EXPECT_EQ(r.status, c.status);
    const JSON reply = bodyJSON(r);
    EXPECT_EQ(reply["ok"], c.status == 200);
    EXPECT_EQ(reply["domain"], c.domain);
    EXPECT_EQ(reply["answer_ips"], JSON(c.ips));
    EXPECT_EQ(reply["message"], "dns proxy rule test");
    const std::string error = reply["error"];
    // The wording of an upstream failure is left open here; it only must not be empty.
    if (c.status == 502) {
      EXPECT_FALSE(error.empty());
    } else {
      EXPECT_TRUE(error.starts_with(c.error)) << error;
    }
    // Checks both servers, so a name sent to the wrong one, or to both, is noticed.
    EXPECT_EQ(matchServer->queryCount() - matchQueries, c.asked == Asked::Match ? 1u : 0u);
    EXPECT_EQ(systemServer->queryCount() - systemQueries, c.asked == Asked::System ? 1u : 0u);
    // Goes through string_view because comparing two char pointers would compare addresses, not
    // text.
    if (std::string_view(c.error) == "domain is required") {
      // The revision is 0 although a configuration is installed: this reply is made without asking
      // the query handler.
      EXPECT_EQ(r.body,
                "{\"ok\":false,\"domain\":\"\",\"matched\":false,\"upstream\":\"\",\"config_revision\":0,"
                "\"answer_ips\":[],\"error\":\"domain is required\",\"message\":\"dns proxy rule test\"}\n");
    }
  }
}

}  // namespace
}  // namespace vk
