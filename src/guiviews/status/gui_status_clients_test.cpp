// The GUI's status queries and its two API actions against a loopback stand-in for the
// service: what each query counts as success, what it hands back when it fails, that each
// ends at its own time-out, and the log lines of the ping and the DNS listing.
#include "guiviews/status/gui_status_clients.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/json.h"
#include "core/app_log.h"
#include "support/loopback_http_server.h"
#include "support/one_outcome_runner.h"
#include "support/temp_dir.h"
#include "systemdns/dns_backup_test_records.h"
#include "systemdns/dns_managed.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackHTTPServer;
using testing::ServerReply;
using Steady = std::chrono::steady_clock;

// What one query reported and how long it ran. The elapsed time is judged in just one case, the
// service that accepts and never answers.
struct Outcome {
  bool ok = false;
  std::string message;
  std::chrono::milliseconds elapsed{0};
};

// One row per query, so that all six can be driven by the same loop. The run member hides the
// differing record types behind one signature, and the timeout is the constant the elapsed time is
// measured against.
struct Query {
  const char* name;
  std::chrono::milliseconds timeout;
  std::function<std::pair<bool, std::string>(platform::HTTPClient&, const std::string&)> run;
};

// The queries return pairs with different record types. What the table needs from each is the flag
// and the record's Message, so any record with such a member can pass through here.
template <class Record>
std::pair<bool, std::string> flagAndMessage(const std::pair<bool, Record>& result) {
  return {result.first, result.second.Message};
}

// In the order of the table's flags.
const std::array<Query, 6> kQueries = {{
    {"status", kServiceAPIStatusTimeout,
     [](auto& http, const std::string& url) { return flagAndMessage(queryServiceAPIStatus(http, url)); }},
    {"recovery", kServiceRecoveryStatusTimeout,
     [](auto& http, const std::string& url) { return flagAndMessage(queryServiceRecoveryStatus(http, url)); }},
    {"dns", kServiceDNSStatusTimeout,
     [](auto& http, const std::string& url) { return flagAndMessage(queryServiceDNSStatus(http, url)); }},
    {"proxy", kDNSProxyStatusTimeout,
     [](auto& http, const std::string& url) { return flagAndMessage(queryDNSProxyStatus(http, url)); }},
    {"proxy fast", kDNSProxyStatusTimeout,
     [](auto& http, const std::string& url) { return flagAndMessage(queryDNSProxyStatusFast(http, url)); }},
    {"apps", kAppConnectionsStatusTimeout,
     [](auto& http, const std::string& url) { return flagAndMessage(queryAppConnectionsStatusFor(http, "", url)); }},
}};

// Every query at once, so that a silent service costs the slowest time-out, not their sum.
std::array<Outcome, 6> askAll(platform::HTTPClient& http, const std::string& baseURL) {
  std::array<Outcome, 6> out;
  std::vector<std::thread> threads;
  // Each thread writes to its own element of out, so the array needs no lock. The index is
  // captured by value because the loop goes on changing it while earlier threads are still
  // running.
  for (std::size_t i = 0; i < kQueries.size(); ++i) {
    threads.emplace_back([&, i] {
      // The clock starts inside the thread, so the time spent starting the other threads is not
      // charged to this query.
      const auto start = Steady::now();
      auto [ok, message] = kQueries[i].run(http, baseURL);
      out[i] = {ok, std::move(message), std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start)};
    });
  }
  // The threads hold references to out, http and baseURL, so all of them must have ended before
  // the function returns.
  for (std::thread& t : threads) t.join();
  return out;
}

// Each case sends one reply to all six queries and compares flag and message position by position.
// The ok array of a case and kQueries must therefore keep the same order, and a seventh query
// needs a new column in every case.
TEST(GUIStatusQueries, SuccessAndFailureByReply) {
  enum class Text { exact, contains, anyError };
  struct Case {
    const char* name;
    std::optional<ServerReply> reply;  // none: nobody listens
    std::array<bool, 6> ok;            // status, recovery, dns, proxy, proxy fast, apps
    // How strictly the message is compared. With anyError it just has to be non-empty and the
    // message field of the case is ignored.
    Text match;
    std::string message;
    bool silent = false;
  };
  // Empty braces set all six flags to false, meaning that no query counts the reply as a success.
  const std::array<bool, 6> none{};
  // Status and body are judged separately. With status 500 the body's ok:true does not help, yet
  // its message is still handed back. With two JSON values in the body the first one decides, so
  // the expected text is "готово" and not "x".
  const Case cases[] = {
      {"connection refused", std::nullopt, none, Text::anyError, ""},
      {"a service that accepts and never answers", ServerReply::of(ServerReply::Kind::Hang), none, Text::anyError, "",
       true},
      {"500 with a body that decodes", ServerReply::json(500, R"({"ok":true,"message":"внутренняя ошибка"})"), none,
       Text::exact, "внутренняя ошибка"},
      {"an empty body", ServerReply::json(200, ""), none, Text::anyError, ""},
      {"a body that is not JSON", ServerReply::text(200, "<html>busy</html>"), none, Text::anyError, ""},
      {"ok false: only the recovery status counts it answered",
       ServerReply::json(200, R"({"ok":false,"message":"не готово"})"),
       {false, true, false, false, false, false},
       Text::exact,
       "не готово"},
      {"unknown keys and a second JSON value",
       ServerReply::json(200, R"({"ok":true,"message":"готово","later":{"a":[1]}} {"ok":false,"message":"x"})"),
       {true, true, true, true, true, true},
       Text::exact,
       "готово"},
      {"a value of the wrong type", ServerReply::json(200, R"({"ok":true,"message":7})"), none, Text::contains,
       "message\": expected string, got number"},
      {"a reply beyond the size bound", ServerReply::of(ServerReply::Kind::Endless), none, Text::anyError, ""},
  };
  // One client serves all cases and is called by six threads at a time, so it has to stand
  // concurrent requests.
  auto http = platform::makeHTTPClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared outside the call so that the server stays up until the checks of this case are
    // done. It remains empty when the case has no reply.
    std::optional<LoopbackHTTPServer> server;
    const std::string baseURL = testing::serveOrNobody(server, c.reply);
    const std::array<Outcome, 6> got = askAll(*http, baseURL);
    for (std::size_t i = 0; i < kQueries.size(); ++i) {
      SCOPED_TRACE(kQueries[i].name);
      EXPECT_EQ(got[i].ok, c.ok[i]);
      switch (c.match) {
        case Text::exact:
          EXPECT_EQ(got[i].message, c.message);
          break;
        case Text::contains:
          EXPECT_NE(got[i].message.find(c.message), std::string::npos) << got[i].message;
          break;
        case Text::anyError:
          EXPECT_FALSE(got[i].message.empty());
          break;
      }
      if (c.silent) {
        // The lower bound shows that the query really waited, the upper one that it gave up by
        // itself. A time-out of 1200 ms would have to end at 1080 ms or later and before 21200 ms.
        // The multiplication comes first because the millisecond division is an integer one.
        EXPECT_GE(got[i].elapsed, kQueries[i].timeout * 9 / 10);
        EXPECT_LT(got[i].elapsed, kQueries[i].timeout + 20s);
      }
    }
  }
}

// An empty body with status 200 makes the three queries fail while decoding. Each expected record
// is built from the message just received, so the wording stays free while all the other compared
// fields must match those of a failed record.
TEST(GUIStatusQueries, FailedRecordsAreZeroWithTheirMessage) {
  auto http = platform::makeHTTPClient();
  LoopbackHTTPServer server([](const testing::ReceivedRequest&) { return ServerReply::json(200, ""); });
  auto [proxyOK, proxy] = queryDNSProxyStatus(*http, server.baseURL());
  EXPECT_FALSE(proxyOK);
  ServiceDNSProxyStatus zeroProxy = failedServiceDNSProxyStatus(proxy.Message);
  // Checks the builder itself: the comparison that follows would also hold if both records wrongly
  // said OK.
  EXPECT_FALSE(zeroProxy.OK);
  EXPECT_EQ(proxy, zeroProxy);
  auto [dnsOK, dns] = queryServiceDNSStatus(*http, server.baseURL());
  EXPECT_FALSE(dnsOK);
  EXPECT_EQ(dns, failedServiceDNSResponse(dns.Message));
  auto [appsOK, apps] = queryAppConnectionsStatusFor(*http, "x.exe", server.baseURL());
  EXPECT_FALSE(appsOK);
  EXPECT_EQ(apps, failedServiceAppConnectionsResponse(apps.Message));
  EXPECT_FALSE(apps.OK);
}

// The calls run one after another on this thread, so the server's list of requests has the order
// of the calls and can be compared as a whole.
TEST(GUIStatusQueries, AskWhatTheServiceServes) {
  auto http = platform::makeHTTPClient();
  LoopbackHTTPServer server([](const testing::ReceivedRequest&) { return ServerReply::json(200, R"({"ok":true})"); });
  const std::string url = server.baseURL();
  (void)queryServiceRecoveryStatus(*http, url);
  (void)queryServiceDNSStatus(*http, url);
  (void)queryDNSProxyStatus(*http, url);
  (void)queryDNSProxyStatusFast(*http, url);
  // Empty and blank targets must leave out the query string altogether. The others are trimmed at
  // both ends and form-encoded: a space inside becomes +, a backslash %5C, and the Cyrillic letter
  // Т its two UTF-8 bytes, %D0%A2.
  for (const char* target : {"", "   ", "  C:\\Program Files\\Тест\\app.exe \t", "a&b=c"}) {
    (void)queryAppConnectionsStatusFor(*http, target, url);
  }
  std::vector<std::string> targets;
  for (const testing::ReceivedRequest& r : server.requests()) {
    EXPECT_EQ(r.method, "GET") << r.target;
    EXPECT_FALSE(r.header("Origin")) << r.target;
    EXPECT_EQ(r.body, "") << r.target;
    targets.push_back(r.target);
  }
  EXPECT_EQ(targets, (std::vector<std::string>{
                         "/recovery/status",
                         "/dns/status?fast=1",
                         "/dns-proxy/status?fast=1",
                         "/dns-proxy/status?fast=1",
                         "/apps/connections",
                         "/apps/connections",
                         "/apps/connections?target=C%3A%5CProgram+Files%5C%D0%A2%D0%B5%D1%81%D1%82%5Capp.exe",
                         "/apps/connections?target=a%26b%3Dc",
                     }));
}

// Objects print as map[key:value ...] with the keys in byte order, not in the order of the
// document: B (0x42) comes before _ (0x5F), and that before a (0x61). Large and small numbers
// switch to an exponent, so 1000000 becomes 1e+06 while 4242 stays as it is, and null prints as
// <nil>.
TEST(JSONDefaultText, PrintsValuesAsTheLogShowsThem) {
  struct Case {
    const char* json;
    const char* text;
  };
  const Case cases[] = {
      {"{}", "map[]"},
      {R"({"pong":true,"ok":false,"b":"текст с пробелом"})", "map[b:текст с пробелом ok:false pong:true]"},
      {R"({"pid":4242,"big":1000000,"small":0.00001,"half":1.5,"neg":-3})",
       "map[big:1e+06 half:1.5 neg:-3 pid:4242 small:1e-05]"},
      {R"({"nested":{"z":1,"a":[1,"x",null]},"none":null})", "map[nested:map[a:[1 x <nil>] z:1] none:<nil>]"},
      {R"({"B":1,"a":2,"_":3})", "map[B:1 _:3 a:2]"},
  };
  for (const Case& c : cases) {
    auto value = parseJSON(c.json, 1 << 16);
    // Stops the test here, because the next line dereferences the parsed value.
    ASSERT_TRUE(value) << c.json;
    EXPECT_EQ(jsonDefaultText(*value), c.text) << c.json;
  }
}

// The GUI log's lines without their time stamps, kept out of the user's folder; the tasks run
// on the calling thread.
struct StatusActionsFixture : ::testing::Test {
  void SetUp() override {
    setAppLogSink([this](const std::string& line) {
      std::lock_guard lock(mu);
      // Cuts at the first "] ", so a later bracket in the message survives. A line without that
      // mark is kept whole.
      const std::size_t at = line.find("] ");
      std::string text = at == std::string::npos ? line : line.substr(at + 2);
      if (text.ends_with("\r\n")) text.resize(text.size() - 2);
      logged.push_back(std::move(text));
    });
  }
  // The sink captures this fixture, so it has to be removed before the fixture is destroyed.
  void TearDown() override { setAppLogSink(nullptr); }
  std::vector<std::string> logLines() {
    std::lock_guard lock(mu);
    return logged;
  }
  // The environment refers to the fixture's tasks and client instead of owning them. No runner is
  // set here; the netsh test adds its own.
  ServiceAPIActionEnv env(const std::string& baseURL) {
    return {.tasks = tasks,
            .http = *http,
            .requestStatusRefresh = [this](bool probe) { refreshes.push_back(probe); },
            .baseURL = baseURL};
  }

  // Must stay ahead of localAppData, whose initializer calls dir.file: members are initialized in
  // the order of their declaration.
  testing::TempDir dir;
  testing::ScopedEnv localAppData{"LOCALAPPDATA", dir.file("user")};
  std::mutex mu;
  std::vector<std::string> logged;
  std::vector<bool> refreshes;
  // Because startThread runs the body in place, an action has logged its lines and asked for its
  // refresh by the time it returns. The tests rely on this when they read both without waiting.
  GUITasks tasks{{.log = {},
                  .setTasksLabel = {},
                  .setButtonsBusy = {},
                  .requestStatusRefresh = {},
                  .startThread = [](std::function<void()> body) { body(); }}};
  std::unique_ptr<platform::HTTPClient> http = platform::makeHTTPClient();
};

// The HTTP status is printed and not judged, so 404 and 405 give the same kind of line as 200. A
// body that is not a JSON object, be it plain text or a list, prints as map[].
TEST_F(StatusActionsFixture, PingLogsAnyReplyWithoutJudgingIt) {
  struct Case {
    const char* name;
    std::optional<ServerReply> reply;
    std::string line;  // the whole line, or how it begins for a transport error
  };
  const Case cases[] = {
      {"a service without the ping path", ServerReply::text(404, "404 page not found\n"),
       "Service API ping HTTP 404: map[]"},
      {"the pong",
       ServerReply::json(200, R"({"build":"b","ok":true,"pid":4242,"pong":true,)"
                              R"("service":"VardelkinService","time":"2026-12-16T21:39:03Z"})"),
       "Service API ping HTTP 200: map[build:b ok:true pid:4242 pong:true service:VardelkinService "
       "time:2026-12-16T21:39:03Z]"},
      {"a refusal", ServerReply::json(405, R"({"message":"method not allowed","ok":false})"),
       "Service API ping HTTP 405: map[message:method not allowed ok:false]"},
      {"a list is no object", ServerReply::json(200, "[1,2]"), "Service API ping HTTP 200: map[]"},
      {"nobody listens", std::nullopt, "Service API ping error: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every case expects exactly one line and one refresh, so the leftovers of the previous case
    // have to go.
    logged.clear();
    refreshes.clear();
    std::optional<LoopbackHTTPServer> server;
    const std::string baseURL = testing::serveOrNobody(server, c.reply);
    // True means that the task was started, not that the service answered: the case where nobody
    // listens returns true as well.
    ASSERT_TRUE(pingServiceAPI(env(baseURL)));
    const std::vector<std::string> lines = logLines();
    ASSERT_EQ(lines.size(), 1u);
    if (c.reply) {
      EXPECT_EQ(lines[0], c.line);
      // Guards the index on the next line, and also shows that the ping is sent once, without a
      // retry.
      ASSERT_EQ(server->requests().size(), 1u);
      const testing::ReceivedRequest sent = server->requests()[0];
      EXPECT_EQ(sent.method, "POST");
      EXPECT_EQ(sent.target, "/ping");
      EXPECT_EQ(sent.header("Content-Type"), "application/json");
      EXPECT_FALSE(sent.header("Origin"));
      EXPECT_EQ(sent.body, "");
    } else {
      EXPECT_TRUE(lines[0].starts_with(c.line)) << lines[0];
      // Longer than the prefix means that some error text follows it. The text itself is left
      // open.
      EXPECT_GT(lines[0].size(), c.line.size());
    }
    // The refresh is requested with probe set to true after a transport error too.
    EXPECT_EQ(refreshes, std::vector<bool>{true});
  }
}

// The second adapter has neither servers nor a default route: it still counts in interfaces=2 but
// gets no line of its own. The expected line comes from dnsInterfaceDescription, so this test
// settles which adapters are listed and leaves the wording to the netsh test.
TEST_F(StatusActionsFixture, DNSListingShowsInterfacesWithSomethingToShow) {
  DNSBackupItem connected = backupRecord(6, 2, "automatic", {"127.0.20.53"});
  connected.InterfaceAlias = "Ethernet";
  DNSBackupItem disconnected = backupRecord(12, 2, "automatic", {});
  disconnected.InterfaceAlias = "Беспроводная сеть";
  disconnected.HasDefaultRoute = false;
  ServiceDNSResponse reply;
  reply.Summary = "DNS: 127.0.20.53";
  reply.Interfaces = {connected, disconnected};
  const std::string body = dumpCompactHTMLSafe(serviceDNSResponseJSON(reply));

  struct Case {
    const char* name;
    std::optional<ServerReply> reply;
    std::vector<std::string> lines;
  };
  const Case cases[] = {
      {"one connected adapter, one without servers",
       ServerReply::json(200, body),
       {"Service DNS status ok=true summary=DNS: 127.0.20.53 localhost=false interfaces=2",
        dnsInterfaceDescription(connected)}},
      {"a failed query", std::nullopt, {"Service DNS status ok=false summary= localhost=false interfaces=0"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    logged.clear();
    refreshes.clear();
    std::optional<LoopbackHTTPServer> server;
    const std::string baseURL = testing::serveOrNobody(server, c.reply);
    ASSERT_TRUE(showServiceDNSStatus(env(baseURL)));
    EXPECT_EQ(logLines(), c.lines);
    EXPECT_EQ(refreshes, std::vector<bool>{true});
  }
}

// An IPv6 record the reading leaves open is settled by netsh.exe in the GUI's process.
TEST_F(StatusActionsFixture, DNSListingAsksNetshWhatTheReadingLeavesOpen) {
  DNSBackupItem v6 = backupRecord(6, 23, "automatic", {"fec0:0:0:ffff::1%1"});
  v6.InterfaceAlias = "Ethernet";
  ServiceDNSResponse reply;
  reply.Interfaces = {v6};
  std::optional<LoopbackHTTPServer> server;
  const std::string baseURL =
      testing::serveOrNobody(server, ServerReply::json(200, dumpCompactHTMLSafe(serviceDNSResponseJSON(reply))));
  // The record says automatic, but netsh lists the interface under statically configured servers.
  // That heading decides, and the expected line therefore reads "вручную", set by hand.
  testing::OneOutcomeRunner netsh({.output = "\r\nConfiguration for interface \"Ethernet\"\r\n"
                                             "    Statically Configured DNS Servers:    None\r\n\r\n",
                                   .exitCode = 0});
  ServiceAPIActionEnv e = env(baseURL);
  e.runner = &netsh;
  ASSERT_TRUE(showServiceDNSStatus(e));
  const std::vector<std::string> lines = logLines();
  // The first line is the summary, the second describes the interface.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[1], "DNS Ethernet, IPv6 (#6): вручную; адреса: fec0:0:0:ffff::1%1");
  ASSERT_EQ(netsh.requests.size(), 1u);
  EXPECT_EQ(netsh.requests[0].program, "netsh.exe");
}

// Each action is refused only while it is itself still running: a pending ping does not stop the
// DNS listing.
TEST_F(StatusActionsFixture, ASecondClickWhileOneRunsIsRefused) {
  // Bodies are stored here and not run, which keeps both tasks unfinished for the whole test. For
  // the same reason the address is not contacted and the empty refresh callback is not called.
  std::vector<std::function<void()>> held;
  GUITasks holding{{.log = {},
                    .setTasksLabel = {},
                    .setButtonsBusy = {},
                    .requestStatusRefresh = {},
                    .startThread = [&held](std::function<void()> body) { held.push_back(std::move(body)); }}};
  ServiceAPIActionEnv e{.tasks = holding, .http = *http, .requestStatusRefresh = {}, .baseURL = "http://127.0.0.1:9"};
  EXPECT_TRUE(pingServiceAPI(e));
  EXPECT_FALSE(pingServiceAPI(e));
  EXPECT_TRUE(showServiceDNSStatus(e));
  EXPECT_FALSE(showServiceDNSStatus(e));
  // One stored body per accepted click, so a refused click started no thread.
  EXPECT_EQ(held.size(), 2u);
}

}  // namespace
}  // namespace vk
