/*
 * Checks the client from both sides. A recording client shows the exact request without any
 * network traffic, and a loopback server shows what the real HTTP client sends and how its replies
 * are decoded. The wait loop is tested with a fake clock and a counted query, so its timing can be
 * compared exactly and no test really sleeps.
 */
#include "core/service_api_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fake_clock.h"
#include "support/loopback_http_server.h"

namespace vk {
namespace {

using ::testing::HasSubstr;
using vk::testing::LoopbackHTTPServer;
using vk::testing::ServerReply;

using namespace std::chrono_literals;

// Records the request and answers with a fixed outcome; nothing leaves the process.
class RecordingHTTPClient final : public platform::HTTPClient {
 public:
  explicit RecordingHTTPClient(Result<platform::HTTPResponse> outcome) : outcome_(std::move(outcome)) {}
  Result<platform::HTTPResponse> send(const platform::HTTPRequest& request) override {
    // A copy, so that the test can inspect the request after the caller's own object is gone.
    requests.push_back(request);
    return outcome_;
  }
  std::vector<platform::HTTPRequest> requests;

 private:
  Result<platform::HTTPResponse> outcome_;
};

// A complete reply of a running service. It has no "gateway_lost_at", so the decoded field has to
// come out empty.
const char* const kOnline =
    R"({"ok":true,"service":"VardelkinService","app":"Vardelkin","mode":"service","build":"1.4.2","pid":4242,)"
    R"("started_at":"2024-05-01T10:00:00Z","uptime_seconds":61,"gateway":"10.0.0.1","gateway_required":true,)"
    R"("gateway_checked":true,"gateway_available":true,"gateway_checked_at":"2024-05-01T10:01:00Z",)"
    R"("gateway_fail_safe":false,"gateway_grace_seconds":10,"message":"vesk service api online"})";

TEST(ServiceAPIClient, BaseURLIsTheFixedLoopbackPort) { EXPECT_EQ(serviceAPIBaseURL(), "http://127.0.0.1:18754"); }

TEST(ServiceAPIClient, StatusQueryAsksWithinItsTimeOutAndAddsNoHeaders) {
  // The query uses the default address here, but the recording client never connects, so a service
  // running on this machine can't affect the test.
  RecordingHTTPClient http(platform::HTTPResponse{200, {}, kOnline});
  const auto [good, status] = queryServiceAPIStatus(http);
  EXPECT_TRUE(good);
  EXPECT_EQ(status.Build, "1.4.2");
  ASSERT_EQ(http.requests.size(), 1u);
  const platform::HTTPRequest& r = http.requests[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.url, "http://127.0.0.1:18754/status");
  // Fixed numbers, not the constant, so that a change to the status time-out shows up here.
  EXPECT_EQ(r.timeout, 1200ms);
  EXPECT_EQ(r.maxResponseBytes, kServiceAPIMaxReplyBytes);
  EXPECT_TRUE(r.headers.empty());
  EXPECT_TRUE(r.body.empty());
}

TEST(ServiceAPIClient, StatusQueryDecodesTheServiceReply) {
  // The added line end checks that the decoder accepts white space after the JSON value.
  LoopbackHTTPServer server([](const auto&) { return ServerReply::json(200, std::string(kOnline) + "\n"); });
  // The temporary client lives until the end of the full expression, which covers the whole call.
  const auto [good, status] = queryServiceAPIStatus(*platform::makeHTTPClient(), server.baseURL());

  EXPECT_TRUE(good) << status.Message;
  EXPECT_TRUE(status.OK);
  EXPECT_EQ(status.Service, "VardelkinService");
  EXPECT_EQ(status.PID, 4242);
  EXPECT_EQ(status.UptimeSeconds, 61);
  EXPECT_EQ(status.Gateway, "10.0.0.1");
  EXPECT_TRUE(status.GatewayChecked);
  EXPECT_TRUE(status.GatewayAvailable);
  EXPECT_EQ(status.GatewayLostAt, "");
  EXPECT_EQ(status.GatewayGraceSec, 10);
  EXPECT_EQ(status.Message, "vesk service api online");

  const auto seen = server.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/status");
  EXPECT_EQ(seen[0].header("Origin"), std::nullopt);
}

TEST(ServiceAPIClient, StatusQueryIsGoodOnlyFor200WithOKTrue) {
  struct Case {
    std::string name;
    int status;
    std::string body;
    bool good;
    // Kept apart from good, because a decoded record may say ok while the HTTP status turns the
    // answer down.
    bool decodedOK;
    std::string message;  // a part of it
  };
  // Three kinds of rows: a decoded refusal keeps the service's own message; a decoded "ok": true
  // with status 500 gives good false but OK true; and a body that can't be decoded gives the
  // decoder's message, as with the plain text of the 404.
  const std::vector<Case> cases = {
      {"ok false", 200, R"({"ok":false,"message":"starting"})", false, false, "starting"},
      {"refused caller", 403, R"({"message":"localhost only","ok":false})", false, false, "localhost only"},
      {"wrong method", 405, R"({"message":"method not allowed","ok":false})", false, false, "method not allowed"},
      // A decoded record comes back even when the status says no.
      {"ok true, other status", 500, R"({"ok":true,"build":"b","message":"odd"})", false, true, "odd"},
      {"older service", 404, "404 page not found\n", false, false, "expected object"},
      {"empty body", 200, "", false, false, "invalid JSON"},
      {"wrong type", 200, R"({"ok":true,"pid":"4242"})", false, false, "pid"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The lambda refers to the case, which outlives the server made in the same pass of the loop.
    LoopbackHTTPServer server([&c](const auto&) { return ServerReply::json(c.status, c.body); });
    const auto [good, status] = queryServiceAPIStatus(*platform::makeHTTPClient(), server.baseURL());
    EXPECT_EQ(good, c.good);
    EXPECT_EQ(status.OK, c.decodedOK);
    EXPECT_THAT(status.Message, HasSubstr(c.message));
  }
}

TEST(ServiceAPIClient, StatusQueryReportsTransportFailuresInTheMessageOnly) {
  // Nothing listens on this port, so the connection itself fails and there is no reply to decode.
  const std::string base = "http://127.0.0.1:" + std::to_string(vk::testing::unusedLoopbackPort());
  const auto [good, status] = queryServiceAPIStatus(*platform::makeHTTPClient(), base);
  EXPECT_FALSE(good);
  EXPECT_THAT(status.Message, HasSubstr(base + "/status"));
  // Comparing whole records shows that no field besides Message was filled in; its text varies
  // with the system, so it is taken from the result.
  ServiceAPIStatus onlyMessage;
  onlyMessage.Message = status.Message;
  EXPECT_EQ(status, onlyMessage);

  // The client's error text must come through unchanged, without a prefix or the error code.
  RecordingHTTPClient timedOut(std::unexpected(Error("GET \"x\": timed out after 1.2s", platform::httpTimedOut)));
  const auto [good2, status2] = queryServiceAPIStatus(timedOut);
  EXPECT_FALSE(good2);
  EXPECT_EQ(status2.Message, "GET \"x\": timed out after 1.2s");
}

TEST(ServiceAPIClient, PostJSONStatesItsTypeAndNoOrigin) {
  // The empty body is the second case because the content type must be sent there too.
  for (const std::string& body : {std::string(R"({"recovery":true})"), std::string()}) {
    SCOPED_TRACE(body);
    LoopbackHTTPServer server([](const auto&) { return ServerReply::json(202, R"({"ok":true})"); });
    auto reply = serviceAPIPostJSON(*platform::makeHTTPClient(), "/diagnostics/report", body, 3s, server.baseURL());
    ASSERT_TRUE(reply) << reply.error().message();
    // A 202 is passed on as it is; only the status query insists on 200.
    EXPECT_EQ(reply->status, 202);
    EXPECT_EQ(reply->body, R"({"ok":true})");
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/diagnostics/report");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_EQ(seen[0].header("Origin"), std::nullopt);
    EXPECT_EQ(seen[0].body, body);
  }
}

TEST(ServiceAPIClient, GetPassesPathQueryAndTimeOut) {
  RecordingHTTPClient http(platform::HTTPResponse{404, {}, "404 page not found\n"});
  auto reply = serviceAPIGet(http, "/dns-proxy/status?fast=1", 3s);
  // A 404 is still a successful exchange, so the result holds a reply and no error.
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 404);
  ASSERT_EQ(http.requests.size(), 1u);
  // The query string is part of the path argument and must arrive unescaped and unchanged.
  EXPECT_EQ(http.requests[0].url, "http://127.0.0.1:18754/dns-proxy/status?fast=1");
  EXPECT_EQ(http.requests[0].timeout, 3s);
  EXPECT_EQ(http.requests[0].maxResponseBytes, kServiceAPIMaxReplyBytes);
}

struct WaitCase {
  const char* name;
  std::chrono::milliseconds maxWait;
  int answersAt;  // the query that answers ok, counted from 1; 0: none does
  bool answered;
  int queries;
  std::chrono::milliseconds waited;
};

TEST(WaitForServiceAPI, AsksUntilAnAnswerOrThePassedTime) {
  // With a pause of 300 ms, the third query comes after two pauses, at 600 ms. With 1 s and no
  // answer, queries fall at 0, 300, 600, 900 and 1200 ms: at 900 the deadline is still ahead, so
  // one more pause follows, and the fifth query is the last.
  const std::vector<WaitCase> cases = {
      {"no wait: exactly one query", 0ms, 0, false, 1, 0ms},
      {"no wait, answered at once", 0ms, 1, true, 1, 0ms},
      {"answered at the third query", 5s, 3, true, 3, 600ms},
      {"never answered: queries until the time has passed", 1s, 0, false, 5, 1200ms},
  };
  for (const WaitCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Sleeping moves this clock forward at once, and the queries take no time on it, so the
    // elapsed time is exactly the sum of the pauses.
    testing::FakeClock clock;
    const auto start = clock.steadyNow();
    int queries = 0;
    const auto [answered, status] = waitForServiceAPI(
        c.maxWait,
        [&] {
          ++queries;
          ServiceAPIStatus s;
          // The number in the message shows which query's record was returned.
          s.Message = "query " + std::to_string(queries);
          // The count is already 1 at the first query, so an answersAt of 0 never matches.
          const bool ok = queries == c.answersAt;
          s.OK = ok;
          return std::pair{ok, s};
        },
        clock);
    EXPECT_EQ(answered, c.answered);
    EXPECT_EQ(queries, c.queries);
    EXPECT_EQ(clock.steadyNow() - start, c.waited);
    // The answer's record, or an empty one.
    EXPECT_EQ(status.Message, c.answered ? "query " + std::to_string(c.answersAt) : "");
  }
}

TEST(WaitForServiceAPI, AsksTheStatusEndpoint) {
  LoopbackHTTPServer server([](const auto&) { return ServerReply::json(200, kOnline); });
  // Goes through the overload that builds the query itself. With no time to wait, the first answer
  // has to be enough, and the server must have seen a single request.
  const auto [answered, status] = waitForServiceAPI(0ms, *platform::makeHTTPClient(), server.baseURL());
  EXPECT_TRUE(answered);
  EXPECT_EQ(status.Build, "1.4.2");
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].target, "/status");
}

}  // namespace
}  // namespace vk
