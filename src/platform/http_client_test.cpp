/*
 * Exercises the HTTP client over real loopback connections and checks what it returns as well as
 * what the server received. A helper builds a valid request with a ten-second deadline, a test
 * changes the fields it is about, and a newly made client sends it to a server whose handler picks
 * the reply. Since send blocks the test's own thread, handlers may refer to locals only while
 * these outlive the server. Replies that hang, never end or announce more than they send are what
 * drive the deadline, abort and size limits.
 */
#include "platform/http_client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "platform/net_guard.h"
#include "support/loopback_http_server.h"

namespace vk::platform {
namespace {

using ::testing::HasSubstr;
using vk::testing::LoopbackHTTPServer;
using vk::testing::ServerReply;
using Kind = ServerReply::Kind;

using namespace std::chrono_literals;

// The time-out has to be set here because the default of zero is refused by validateHTTPRequest;
// the method stays GET and the body cap 8 MiB unless a test changes them.
HTTPRequest get(std::string url) {
  HTTPRequest r;
  r.url = std::move(url);
  r.timeout = 10s;
  return r;
}

TEST(HTTPClient, GetSendsCustomHeadersAndReturnsTheReply) {
  LoopbackHTTPServer server([](const auto&) {
    ServerReply r = ServerReply::json(200, R"({"ok":true})");
    r.headers.emplace_back("X-Reply", "yes");
    return r;
  });
  HTTPRequest request = get(server.url("/status?fast=1"));
  // An empty value passes validation, since only the name must be a token. It still has to reach
  // the server as a header: libcurl drops one written as "X-Empty:" with nothing after the colon.
  request.headers = {{"User-Agent", "Vardelkin/test"}, {"X-Installation-ID", "abc-123"}, {"X-Empty", ""}};

  auto response = makeHTTPClient()->send(request);

  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(response->body, R"({"ok":true})");
  EXPECT_EQ(response->header("content-type"), "application/json; charset=utf-8");
  EXPECT_EQ(response->header("X-REPLY"), "yes");
  // A header that is absent gives nullopt, which callers can tell apart from one present with an
  // empty value.
  EXPECT_EQ(response->header("X-Missing"), std::nullopt);

  const auto seen = server.requests();
  // ASSERT rather than EXPECT: the lines below index seen[0], which must not be reached with an
  // empty list.
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "GET");
  EXPECT_EQ(seen[0].target, "/status?fast=1");
  EXPECT_EQ(seen[0].header("User-Agent"), "Vardelkin/test");
  EXPECT_EQ(seen[0].header("X-Installation-ID"), "abc-123");
  EXPECT_EQ(seen[0].header("X-Empty"), "");
  EXPECT_EQ(seen[0].header("Content-Type"), std::nullopt);
  EXPECT_EQ(seen[0].header("Origin"), std::nullopt);
  EXPECT_EQ(seen[0].body, "");
}

TEST(HTTPClient, SendsTheBodyAndOnlyTheCallersContentType) {
  struct Case {
    std::string method;
    std::string body;
    // nullopt means that the request names no type and that the server must see none.
    std::optional<std::string> contentType;
  };
  const std::vector<Case> cases = {
      {"POST", R"({"dns_proxy_enabled":true})", "application/json"},
      {"POST", "", "application/json"},  // an empty POST still states its type and length
      {"POST", "raw", std::nullopt},
      {"PUT", "payload", "text/plain"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.method + " " + c.body);
    // Echoing the body makes the reply itself prove that the body arrived whole.
    LoopbackHTTPServer server([](const auto& req) { return ServerReply::text(200, "got " + req.body); });
    HTTPRequest request = get(server.url("/config"));
    request.method = c.method;
    request.body = c.body;
    if (c.contentType) request.headers.emplace_back("Content-Type", *c.contentType);

    auto response = makeHTTPClient()->send(request);

    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->body, "got " + c.body);
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].method, c.method);
    EXPECT_EQ(seen[0].body, c.body);
    // The empty POST must say "0" rather than leave the header out; "payload" gives "7".
    EXPECT_EQ(seen[0].header("Content-Length"), std::to_string(c.body.size()));
    // For the "raw" case this expects no header at all, although libcurl by itself labels a POST
    // body as a web form.
    EXPECT_EQ(seen[0].header("Content-Type"), c.contentType);
    // libcurl can add "Expect: 100-continue" to an upload and then hold the body back until the
    // server answers, so the header must stay off.
    EXPECT_EQ(seen[0].header("Expect"), std::nullopt);
  }
}

TEST(HTTPClient, EveryStatusIsAResponseAndRedirectsAreNotFollowed) {
  for (int status : {200, 202, 302, 400, 403, 404, 405, 423, 500, 502}) {
    SCOPED_TRACE(status);
    LoopbackHTTPServer server([status](const auto&) {
      ServerReply r = ServerReply::json(status, R"({"message":"m","ok":false})");
      // The Location gives a client that follows redirects somewhere to go; it would then show up
      // as a second request in the count below.
      if (status == 302) r.headers.emplace_back("Location", "/elsewhere");
      return r;
    });
    auto response = makeHTTPClient()->send(get(server.url("/x")));
    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, status);
    EXPECT_EQ(response->body, R"({"message":"m","ok":false})");
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST(HTTPClient, TheOverallDeadlineEndsASilentOrStalledServer) {
  // Ten bytes of an announced 1000 leave the client waiting in the middle of the body, while the
  // plain hang leaves it waiting for the reply to start. The deadline has to cover both.
  ServerReply stalled = ServerReply::of(Kind::PartialAndHang);
  stalled.headers.emplace_back("Content-Length", "1000");
  stalled.body = "only ten b";
  for (const ServerReply& reply : {ServerReply::of(Kind::Hang), stalled}) {
    LoopbackHTTPServer server([&reply](const auto&) { return reply; });
    HTTPRequest request = get(server.url("/status"));
    request.timeout = 300ms;

    auto response = makeHTTPClient()->send(request);

    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().is(httpTimedOut)) << response.error().message();
    EXPECT_THAT(response.error().message(), HasSubstr("timed out"));
    // The error names the URL, so a caller can log it without adding the request.
    EXPECT_THAT(response.error().message(), HasSubstr(server.url("/status")));
  }
}

TEST(HTTPClient, AnAbortEndsAStalledOrStreamingRequestLongBeforeItsDeadline) {
  ServerReply stalled = ServerReply::of(Kind::PartialAndHang);
  stalled.headers.emplace_back("Content-Length", "1000");
  stalled.body = "only ten b";
  for (const ServerReply& reply : {ServerReply::of(Kind::Hang), stalled, ServerReply::of(Kind::Endless)}) {
    LoopbackHTTPServer server([&reply](const auto&) { return reply; });
    HTTPRequest request = get(server.url("/file"));
    request.timeout = 10min;
    // Ten minutes and a cap of 2^40 bytes keep the deadline and the size limit from ending the
    // request first, even with the endless reply. The shift is done in size_t because 40 places do
    // not fit a plain int.
    request.maxResponseBytes = std::size_t{1} << 40;
    std::atomic<bool> abort{false};
    std::atomic<int> asked{0};
    // Runs inside send while the other thread reads the counter and sets the flag, hence the
    // atomics. Counting before answering tells that thread that the request is being served.
    request.abortRequested = [&] {
      ++asked;
      return abort.load();
    };
    std::thread aborter([&] {
      // Asked once at least: the request is under way.
      while (asked.load() == 0) std::this_thread::sleep_for(5ms);
      abort = true;
    });
    const auto started = std::chrono::steady_clock::now();

    auto response = makeHTTPClient()->send(request);

    // Joined before any ASSERT can return from the test: destroying a thread that is still
    // joinable ends the program.
    aborter.join();
    ASSERT_FALSE(response);
    EXPECT_TRUE(response.error().is(httpAborted)) << response.error().message();
    EXPECT_EQ(response.error().message(), "GET \"" + server.url("/file") + "\": aborted");
    // Far from the ten minutes the deadline would take.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 2min);
  }
}

TEST(HTTPClient, TheBodyCapRefusesLongerReplies) {
  constexpr std::size_t cap = 1000;
  struct Case {
    std::string name;
    ServerReply reply;
    bool accepted;
  };
  // Four bytes arrive and then nothing, so the refusal must come from the announced length alone;
  // a client that waited for the body would fail with httpTimedOut instead.
  ServerReply announced = ServerReply::of(Kind::PartialAndHang);
  announced.headers.emplace_back("Content-Length", "100000000");
  announced.body = "xxxx";
  // With no length to go by, the client can only notice the 1001st byte by counting what it
  // receives.
  ServerReply unannounced = ServerReply::text(200, std::string(cap + 1, 'y'));
  unannounced.addContentLength = false;  // ends at close, no length given
  const std::vector<Case> cases = {
      {"exactly the cap", ServerReply::text(200, std::string(cap, 'a')), true},
      {"one byte over", ServerReply::text(200, std::string(cap + 1, 'b')), false},
      {"over without a length", unannounced, false},
      {"announced length over", announced, false},
      {"endless", ServerReply::of(Kind::Endless), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHTTPServer server([&c](const auto&) { return c.reply; });
    HTTPRequest request = get(server.url("/big"));
    request.maxResponseBytes = cap;

    auto response = makeHTTPClient()->send(request);

    if (c.accepted) {
      ASSERT_TRUE(response) << response.error().message();
      EXPECT_EQ(response->body.size(), cap);
    } else {
      ASSERT_FALSE(response);
      // The kind is checked as well as the text, because callers tell this failure from a time-out
      // by its kind.
      EXPECT_TRUE(response.error().is(httpResponseTooLarge)) << response.error().message();
      EXPECT_THAT(response.error().message(), HasSubstr("exceeds 1000 bytes"));
    }
  }
}

TEST(HTTPClient, TruncateAtLimitCutsTheBodyAndKeepsTheStatus) {
  constexpr std::size_t cap = 1000;
  struct Case {
    std::string name;
    ServerReply reply;
    std::size_t size;
    bool cut;
  };
  // Sends 1010 bytes, ten past the cap, so the client can fill its 1000 and return without waiting
  // for the rest. Status 502 shows that an error reply keeps its status when cut.
  ServerReply announced = ServerReply::of(Kind::PartialAndHang);
  announced.status = 502;
  announced.headers.emplace_back("Content-Length", "100000000");
  announced.body = std::string(cap + 10, 'z');
  // A body of exactly 1000 bytes is complete and must not be marked as cut; the flag starts with
  // byte 1001.
  const std::vector<Case> cases = {
      {"exactly the cap", ServerReply::text(201, std::string(cap, 'a')), cap, false},
      {"one byte over", ServerReply::text(201, std::string(cap + 1, 'b')), cap, true},
      {"announced length over", announced, cap, true},
      {"endless", ServerReply::of(Kind::Endless), cap, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoopbackHTTPServer server([&c](const auto&) { return c.reply; });
    HTTPRequest request = get(server.url("/big"));
    request.maxResponseBytes = cap;
    request.truncateAtLimit = true;

    auto response = makeHTTPClient()->send(request);

    ASSERT_TRUE(response) << response.error().message();
    EXPECT_EQ(response->status, c.reply.status);
    EXPECT_EQ(response->body.size(), c.size);
    EXPECT_EQ(response->bodyTruncated, c.cut);
  }
}

TEST(HTTPClient, ABodySinkReceivesEveryByteAndCanStopTheRead) {
  std::string big;
  // A repeating alphabet makes a lost or reordered piece show in the comparison. At 300000 bytes
  // the body is also far larger than the 16 KiB libcurl hands over at a time by default.
  for (int i = 0; i < 300000; ++i) big.push_back(static_cast<char>('a' + i % 26));
  LoopbackHTTPServer server([&](const auto&) { return ServerReply::text(203, big); });
  HTTPRequest request = get(server.url("/file"));
  std::string received;
  int seenStatus = 0;
  request.bodySink = [&](int status, std::string_view piece) {
    seenStatus = status;
    received.append(piece);
    return true;
  };
  auto whole = makeHTTPClient()->send(request);
  ASSERT_TRUE(whole) << whole.error().message();
  EXPECT_EQ(whole->status, 203);
  EXPECT_EQ(seenStatus, 203);
  // With a sink set the bytes go there instead of into the body, so a large file is not held
  // twice.
  EXPECT_TRUE(whole->body.empty());
  EXPECT_FALSE(whole->bodyTruncated);
  EXPECT_EQ(received, big);

  // Stopping after the first piece returns the reply, marked as cut.
  received.clear();
  // The same request is sent again with a new sink. It keeps the piece before refusing more, so
  // what was received up to the stop still counts.
  request.bodySink = [&](int, std::string_view piece) {
    received.append(piece);
    return false;
  };
  auto stopped = makeHTTPClient()->send(request);
  ASSERT_TRUE(stopped) << stopped.error().message();
  EXPECT_TRUE(stopped->bodyTruncated);
  // Strictly smaller: if the whole body came as a single piece, stopping after it would prove
  // nothing.
  EXPECT_LT(received.size(), big.size());

  // The cap counts the bytes given to the sink.
  received.clear();
  request.bodySink = [&](int, std::string_view piece) {
    received.append(piece);
    return true;
  };
  // This sink never refuses, so the cut can only come from the cap. The piece that crosses it must
  // be trimmed first, as the sink has to end up with exactly the first 1000 bytes.
  request.maxResponseBytes = 1000;
  request.truncateAtLimit = true;
  auto cut = makeHTTPClient()->send(request);
  ASSERT_TRUE(cut) << cut.error().message();
  EXPECT_TRUE(cut->bodyTruncated);
  EXPECT_EQ(received, big.substr(0, 1000));
}

TEST(HTTPClient, TransportFailuresAreErrorsNamingTheRequest) {
  // Nothing listens on this port, so the connection itself fails and the error has to say so.
  const std::string refused = "http://127.0.0.1:" + std::to_string(vk::testing::unusedLoopbackPort()) + "/status";
  auto response = makeHTTPClient()->send(get(refused));
  ASSERT_FALSE(response);
  EXPECT_THAT(response.error().message(), HasSubstr("GET \"" + refused + "\": "));
  EXPECT_THAT(response.error().message(), HasSubstr("connect"));

  // Here the connection succeeds but closes without a reply, which must be an error and not a
  // response with status 0.
  LoopbackHTTPServer server([](const auto&) { return ServerReply::of(Kind::Close); });
  response = makeHTTPClient()->send(get(server.url("/status")));
  ASSERT_FALSE(response);
  EXPECT_THAT(response.error().message(), HasSubstr("GET \"" + server.url("/status") + "\": "));
}

TEST(HTTPClient, ReachesLocalhostByName) {
  LoopbackHTTPServer server([](const auto&) { return ServerReply::text(200, "hi"); });
  // The URL is put together by hand to use the name; it is the one host name the Linux build lets
  // through to a lookup.
  auto response = makeHTTPClient()->send(get("http://localhost:" + std::to_string(server.port()) + "/"));
  ASSERT_TRUE(response) << response.error().message();
  EXPECT_EQ(response->body, "hi");
}

TEST(HTTPClient, MalformedRequestsAreRefusedBeforeSending) {
  LoopbackHTTPServer server([](const auto&) { return ServerReply::text(200, "should not be asked"); });
  struct Case {
    std::string name;
    HTTPRequest request;
    std::string error;
  };
  // Starts from a valid request and applies one change, so a refusal can only be due to that
  // change.
  auto with = [&](auto change) {
    HTTPRequest r = get(server.url("/x"));
    change(r);
    return r;
  };
  auto withHeader = [&](std::string name, std::string value) {
    return with([&](HTTPRequest& r) { r.headers = {{name, value}}; });
  };
  // The checks run in order of method, URL, headers and time-out, and each case passes those
  // before its own. In the injection case the CR LF would end the X-Token line and make "X-Admin:
  // 1" a header of its own.
  const std::vector<Case> cases = {
      {"method with a blank", with([](HTTPRequest& r) { r.method = "GE T"; }), "invalid method"},
      {"empty method", with([](HTTPRequest& r) { r.method = ""; }), "invalid method"},
      {"other scheme", with([](HTTPRequest& r) { r.url = "ftp://127.0.0.1/x"; }), "only http and https"},
      {"no scheme", with([](HTTPRequest& r) { r.url = "127.0.0.1/x"; }), "only http and https"},
      {"blank in URL", with([&](HTTPRequest& r) { r.url = server.url("/a b"); }), "invalid URL"},
      {"header name", withHeader("Bad Name", "v"), "invalid header name"},
      {"header injection", withHeader("X-Token", "a\r\nX-Admin: 1"), "invalid value of header"},
      {"no time-out", with([](HTTPRequest& r) { r.timeout = 0ms; }), "no time-out given"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto response = makeHTTPClient()->send(c.request);
    ASSERT_FALSE(response);
    EXPECT_THAT(response.error().message(), HasSubstr(c.error));
  }
  // The handler would have answered 200, so an empty list shows that the refusals came before
  // anything was sent.
  EXPECT_TRUE(server.requests().empty());
}

// Only the Linux build guards its destinations; on Windows the same request would go out.
TEST(HTTPClient, DestinationsOutsideLoopbackAreRefusedBeforeAnyPacket) {
  // A Status that tests true means the destination is allowed, and the test is skipped. The
  // address belongs to a range reserved for documentation.
  if (checkOutboundDestination("192.0.2.1")) GTEST_SKIP() << "this backend allows every destination";
  struct Case {
    std::string url;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"http://192.0.2.1/status", "winsim: destination 192.0.2.1 is outside loopback; refused"},
      {"https://192.0.2.1:8443/", "winsim: destination 192.0.2.1 is outside loopback; refused"},
      {"http://[2001:db8::1]:80/", "winsim: destination 2001:db8::1 is outside loopback; refused"},
      // A name is refused before it is looked up, so no query reaches a resolver either.
      {"https://rules.example.invalid/api.php",
       "winsim: destination rules.example.invalid is outside loopback; refused"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    auto response = makeHTTPClient()->send(get(c.url));
    ASSERT_FALSE(response);
    // The full text is compared: the request label keeps the URL as written, while the guard's
    // part names the bare host, without port or the brackets of an IPv6 address.
    EXPECT_EQ(response.error().message(), "GET \"" + c.url + "\": " + c.error);
  }
}

}  // namespace
}  // namespace vk::platform
