#include "service/api_server.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <future>

#include "core/app_paths.h"
#include "core/config_files.h"
#include "service/api_http.h"
#include "support/api_test_support.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using testing::RawConnection;

constexpr const char* kJSONType = "application/json; charset=utf-8";

class APIServerTest : public testing::APIServerFixture {
 protected:
  void SetUp() override { start(); }
};

TEST_F(APIServerTest, AdmissionAndMethodTable) {
  struct Case {
    const char* method;
    const char* path;
    std::optional<std::string> contentType;
    std::optional<std::string> origin;
    int status;
    const char* body;  // exact, or null: a JSON record with "ok" true
  };
  const char* notAllowed = "{\"message\":\"method not allowed\",\"ok\":false}\n";
  const char* notJSONClient = "{\"message\":\"local JSON client required\",\"ok\":false}\n";
  const char* notFound = "404 page not found\n";
  const Case cases[] = {
      {"GET", "/status", {}, {}, 200, nullptr},
      {"GET", "/status?x=1&y", {}, {}, 200, nullptr},  // the query plays no part in routing
      {"HEAD", "/status", {}, {}, 405, ""},            // HEAD gets the status and no body
      {"POST", "/status", "application/json", {}, 405, notAllowed},
      {"PUT", "/ping", "application/json", {}, 405, notAllowed},
      {"DELETE", "/config", {}, {}, 405, notAllowed},
      {"get", "/ping", {}, {}, 405, notAllowed},  // methods compare exactly
      {"GET", "/status/", {}, {}, 404, notFound},
      {"GET", "/", {}, {}, 404, notFound},
      {"GET", "/STATUS", {}, {}, 404, notFound},
      {"GET", "/dns-proxy/start", {}, {}, 405, notAllowed},
      {"GET", "/dns-proxy/starts", {}, {}, 404, notFound},
      {"POST", "/nowhere", "text/plain", {}, 404, notFound},
      {"GET", "/ping", {}, {}, 200, nullptr},
      {"POST", "/ping", "application/json", {}, 200, nullptr},
      {"POST", "/ping", "application/json; charset=utf-8", {}, 200, nullptr},
      {"POST", "/ping", " application/json ;foo=bar", {}, 200, nullptr},
      {"POST", "/ping", "text/plain", {}, 403, notJSONClient},
      {"POST", "/ping", "Application/JSON", {}, 403, notJSONClient},
      {"POST", "/ping", "application/json-patch", {}, 403, notJSONClient},
      {"POST", "/ping", {}, {}, 403, notJSONClient},
      {"POST", "/ping", "application/json", "http://127.0.0.1", 403, notJSONClient},
      {"POST", "/ping", "application/json", "null", 403, notJSONClient},
      // A page in a browser is refused whatever it asks for.
      {"GET", "/status", {}, "http://evil.example", 403, notJSONClient},
      {"GET", "/ping", {}, "null", 403, notJSONClient},
      {"HEAD", "/status", {}, "http://evil.example", 403, ""},
      {"POST", "/status", "application/json", "http://evil.example", 403, notJSONClient},
      {"GET", "/nowhere", {}, "http://evil.example", 403, notJSONClient},
      {"POST", "/dns-proxy/events/clear", "text/plain", {}, 403, notJSONClient},
      {"GET", "/dns-proxy/events/clear", {}, {}, 405, notAllowed},
      {"POST", "/dns-proxy/events", "application/json", {}, 405, notAllowed},
      {"POST", "/dns-proxy/test", "application/json", {}, 405, notAllowed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path + " type=" + c.contentType.value_or("-") +
                 " origin=" + c.origin.value_or("-"));
    platform::HTTPHeaders headers;
    if (c.contentType) headers.emplace_back("Content-Type", *c.contentType);
    if (c.origin) headers.emplace_back("Origin", *c.origin);
    const auto r = request(c.method, c.path, "", headers);
    EXPECT_EQ(r.status, c.status);
    if (c.body) {
      EXPECT_EQ(r.body, c.body);
    } else {
      EXPECT_EQ(bodyJSON(r).value("ok", false), true) << r.body;
    }
    const bool plain = c.status == 404;
    EXPECT_EQ(r.header("Content-Type").value_or(""), plain ? "text/plain; charset=utf-8" : kJSONType);
  }
}

TEST_F(APIServerTest, HostHeaderMustNameThisServer) {
  const std::string p = std::to_string(port);
  struct Case {
    std::string hostLines;  // complete header lines
    std::string path;
    int status;
  };
  const Case cases[] = {
      {"Host: 127.0.0.1:" + p + "\r\n", "/ping", 200},
      {"Host: localhost:" + p + "\r\n", "/ping", 200},
      {"Host: LocalHost:" + p + "\r\n", "/ping", 200},
      {"Host: evil.example:" + p + "\r\n", "/ping", 403},
      {"Host: evil.example:" + p + "\r\n", "/nowhere", 403},  // refused before the path is looked at
      {"Host: 127.0.0.1\r\n", "/ping", 403},
      {"Host: localhost\r\n", "/ping", 403},
      {"Host: 127.0.0.1:1\r\n", "/ping", 403},
      {"Host: 127.0.0.2:" + p + "\r\n", "/ping", 403},
      {"Host: [::1]:" + p + "\r\n", "/ping", 403},
      {"", "/ping", 403},
      {"Host: 127.0.0.1:" + p + "\r\nHost: evil.example\r\n", "/ping", 403},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.hostLines + c.path);
    RawConnection conn(port);
    conn.send("GET " + c.path + " HTTP/1.1\r\n" + c.hostLines + "Connection: close\r\n\r\n");
    auto r = conn.nextResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (c.status == 403) {
      EXPECT_EQ(r->body, "{\"message\":\"localhost only\",\"ok\":false}\n");
    }
  }
}

TEST_F(APIServerTest, PeerOtherThanLocalhostAddressIsRefused) {
  // 127.0.0.2 is loopback, but only 127.0.0.1 and ::1 are admitted.
  RawConnection other(port, "127.0.0.2");
  other.send(rawRequest("GET", "/status", "Connection: close\r\n"));
  auto refused = other.nextResponse();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 403);
  EXPECT_EQ(refused->body, "{\"message\":\"localhost only\",\"ok\":false}\n");

  RawConnection local(port, "127.0.0.1");
  local.send(rawRequest("GET", "/status", "Connection: close\r\n"));
  auto admitted = local.nextResponse();
  ASSERT_TRUE(admitted);
  EXPECT_EQ(admitted->status, 200);
}

TEST_F(APIServerTest, BodyCap) {
  testing::writeFile(serviceConfigPath(), "{\"gateway\":\"10.9.9.9\"}");
  const std::string before = testing::readFile(serviceConfigPath());
  // POST /config takes a whole configuration; every other route the general cap.
  const std::string tooLarge = "{\"gateway\":\"10.0.0.1\"," + std::string(kMaxConfigBytes, ' ') + "}";

  // Announced length beyond the cap: refused before the body is read.
  auto r = postJSON("/config", tooLarge);
  EXPECT_EQ(r.status, 413);
  EXPECT_EQ(r.body, "{\"message\":\"request body too large\",\"ok\":false}\n");
  EXPECT_EQ(testing::readFile(serviceConfigPath()), before);
  r = postJSON("/ping", std::string(kServiceAPIMaxBodyBytes + 1, ' '));
  EXPECT_EQ(r.status, 413);

  // Exactly at the cap is read.
  r = postJSON("/ping", std::string(kServiceAPIMaxBodyBytes, ' '));
  EXPECT_EQ(r.status, 200);
  r = postJSON("/config", "{}" + std::string(kMaxConfigBytes - 2, ' '));
  EXPECT_EQ(r.status, 200);
  testing::writeFile(serviceConfigPath(), before);

  // A chunked body that grows past the cap.
  RawConnection conn(port);
  conn.send(rawRequest("POST", "/config", "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n"));
  const std::string chunk(64 << 10, ' ');
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
  for (std::size_t sent = 0; sent <= kMaxConfigBytes && !conn.closed(); sent += chunk.size()) {
    conn.send(std::string(size) + chunk + "\r\n");
  }
  auto chunked = conn.nextResponse();
  ASSERT_TRUE(chunked);
  EXPECT_EQ(chunked->status, 413);
  EXPECT_EQ(chunked->body, "{\"message\":\"request body too large\",\"ok\":false}\n");
  EXPECT_EQ(testing::readFile(serviceConfigPath()), before);
}

TEST_F(APIServerTest, KeepAliveAndPipelinedRequests) {
  RawConnection conn(port);
  conn.send(rawRequest("GET", "/ping") + rawRequest("POST", "/ping", "Content-Type: application/json\r\n", "{}") +
            rawRequest("GET", "/status", "Connection: close\r\n"));
  for (int expected : {200, 200, 200}) {
    auto r = conn.nextResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, expected);
  }
  conn.readToClose();
  EXPECT_TRUE(conn.closed());
}

TEST_F(APIServerTest, ExpectContinueGetsInterimReply) {
  RawConnection conn(port);
  conn.send("POST /ping HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
            "\r\nContent-Type: application/json\r\nExpect: 100-continue\r\nContent-Length: 2\r\n\r\n");
  auto interim = conn.nextResponse();
  ASSERT_TRUE(interim);
  EXPECT_EQ(interim->status, 100);
  conn.send("{}");
  auto final = conn.nextResponse();
  ASSERT_TRUE(final);
  EXPECT_EQ(final->status, 200);
}

TEST_F(APIServerTest, MalformedAndOversizedHeaders) {
  struct Case {
    std::string bytes;
    int status;
    const char* message;
  };
  const Case cases[] = {
      {"GET /ping HTTP/1.1\r\nHost: 127.0.0.1\r\nBad Header\r\n\r\n", 400, "malformed HTTP request"},
      {"GARBAGE\r\n\r\n", 400, "malformed HTTP request"},
      {"GET /ping HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(kServiceAPIMaxHeaderBytes, 'a') + "\r\n\r\n", 431,
       "request header too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 40));
    RawConnection conn(port);
    conn.send(c.bytes);
    auto r = conn.nextResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, std::string("{\"message\":\"") + c.message + "\",\"ok\":false}\n");
    conn.readToClose();
    EXPECT_TRUE(conn.closed());
  }
}

// The second waits for the port (see api_server_bind_test.cpp) and never takes it from the first.
TEST_F(APIServerTest, SecondServerOnTheSamePortWaitsAndTheFirstKeepsServing) {
  ServiceAPIContext second = ctx;
  second.port = port;
  second.timeouts.bindRetry = 10ms;
  auto again = startServiceAPIServer(second);
  ASSERT_TRUE(again) << again.error().message();
  EXPECT_EQ((*again)->port(), 0);
  EXPECT_EQ(get("/ping").status, 200);
  EXPECT_EQ((*again)->port(), 0);
  EXPECT_TRUE(shutdownServiceAPIServer(again->get()));
  EXPECT_EQ(get("/ping").status, 200);
}

TEST_F(APIServerTest, ShutdownClosesIdleConnectionsAndStopsAccepting) {
  RawConnection idle(port);
  idle.send(rawRequest("GET", "/ping"));
  ASSERT_TRUE(idle.nextResponse());
  ASSERT_TRUE(shutdownServiceAPIServer(server.get()));
  idle.readToClose(5s);
  EXPECT_TRUE(idle.closed());
  platform::HTTPRequest r{.url = base + "/ping", .timeout = 2s};
  EXPECT_FALSE(http->send(r));
  EXPECT_TRUE(shutdownServiceAPIServer(server.get()));  // a second time is nothing to do
  EXPECT_TRUE(shutdownServiceAPIServer(nullptr));
}

// A GET /status whose gateway look-up waits until the test lets it go.
class BlockingGatewayTest : public testing::APIServerFixture {
 protected:
  void SetUp() override {
    onPortCall = [this](const std::string& call) {
      if (call != "probe state") return;
      std::unique_lock lock(gateMu);
      ++waiting;
      gateCv.notify_all();
      gateCv.wait(lock, [&] { return released; });
    };
    ctx.timeouts.shutdown = 200ms;
    start();
  }
  void TearDown() override {
    release();
    APIServerFixture::TearDown();
  }
  void waitUntilBlocked() {
    std::unique_lock lock(gateMu);
    gateCv.wait(lock, [&] { return waiting > 0; });
  }
  void release() {
    std::lock_guard lock(gateMu);
    released = true;
    gateCv.notify_all();
  }
  std::mutex gateMu;
  std::condition_variable gateCv;
  int waiting = 0;
  bool released = false;
};

TEST_F(BlockingGatewayTest, WaitingHandlerDoesNotHoldUpOthers) {
  auto slow = std::async(std::launch::async, [this] { return get("/status").status; });
  waitUntilBlocked();
  EXPECT_EQ(get("/ping").status, 200);
  release();
  EXPECT_EQ(slow.get(), 200);
}

TEST_F(BlockingGatewayTest, ShutdownPastItsDeadlineIsLoggedAndReturns) {
  auto slow = std::async(std::launch::async, [this] {
    platform::HTTPRequest r{.url = base + "/status", .timeout = 10s};
    return http->send(r);
  });
  waitUntilBlocked();
  Status stopped = shutdownServiceAPIServer(server.get());
  ASSERT_FALSE(stopped);
  EXPECT_EQ(stopped.error().message(), "context deadline exceeded");
  EXPECT_NE(testing::readFile(serviceLogPath()).find("Service API shutdown error: context deadline exceeded"),
            std::string::npos);
  release();
  server.reset();            // waits for the handler
  EXPECT_FALSE(slow.get());  // its connection was closed under it
}

// Handlers that wait as long as the test holds them: each POST /config waits in its
// recovery-status read.
class HeldHandlersTest : public testing::APIServerFixture {
 protected:
  void SetUp() override {
    onPortCall = [this](const std::string& call) {
      if (call == "last recovery" || (holdStatusPolls && call == "probe state")) holdHere();
    };
    start();
  }
  // Counted as held, then waits until the test lets it go.
  void holdHere() {
    std::unique_lock lock(holdMu);
    ++held;
    holdCv.notify_all();
    holdCv.wait(lock, [&] { return released; });
  }
  void TearDown() override {
    release();
    APIServerFixture::TearDown();
  }
  bool waitUntilHeld(int count) {
    std::unique_lock lock(holdMu);
    return holdCv.wait_for(lock, 20s, [&] { return held >= count; });
  }
  void release() {
    std::lock_guard lock(holdMu);
    released = true;
    holdCv.notify_all();
  }
  // POST /config requests, each on a connection of its own; their statuses once answered. They
  // wait as long as the test holds them: their own deadline lies beyond the test's slowest
  // wait (backing up the stalled readers' replies takes a minute and more on a loaded
  // machine under the sanitizers), so it never ends them first.
  std::vector<std::future<int>> postConfigs(int count) {
    std::vector<std::future<int>> statuses;
    for (int i = 0; i < count; ++i) {
      statuses.push_back(std::async(std::launch::async, [this] {
        auto client = platform::makeHTTPClient();
        platform::HTTPRequest r{.method = "POST",
                                .url = base + "/config",
                                .headers = {{"Content-Type", "application/json"}},
                                .body = "{}",
                                .timeout = 300s};
        auto reply = client->send(r);
        return reply ? reply->status : 0;
      }));
    }
    return statuses;
  }
  std::mutex holdMu;
  std::condition_variable holdCv;
  int held = 0;
  bool released = false;
  bool holdStatusPolls = false;  // GET /status waits in its gateway look-up too
};

TEST_F(HeldHandlersTest, ManyWaitingHandlersNeverDelayAQuickRequest) {
  constexpr int kHeld = 32;
  std::vector<std::future<int>> slow = postConfigs(kHeld);
  ASSERT_TRUE(waitUntilHeld(kHeld)) << "only " << held << " of " << kHeld << " requests reached their handler";

  for (const char* path : {"/status", "/ping", "/status"}) {
    platform::HTTPRequest r{.url = base + path, .timeout = testing::kStatusPollUnderPressure};
    auto reply = http->send(r);
    ASSERT_TRUE(reply) << path << ": " << reply.error().message();
    EXPECT_EQ(reply->status, 200) << path;
  }
  release();
  for (auto& f : slow) EXPECT_EQ(f.get(), 200);
}

// Clients that pipeline requests and never read the replies fill every connection the server
// keeps; the ones that wait longest make room for new clients, and requests being handled are
// never the ones dropped. The write deadline is out of the way: the room is made at once.
class StalledReadersTest : public HeldHandlersTest {
 protected:
  void SetUp() override {
    ctx.timeouts.write = 600s;
    HeldHandlersTest::SetUp();
  }
  // Each answered, round after round, long before the clients' unread replies are given up.
  void expectStatusAndPingAnswered() {
    for (int round = 0; round < 20; ++round) {
      for (const char* path : {"/status", "/ping"}) {
        platform::HTTPRequest r{.url = base + path, .timeout = testing::kStatusPollUnderPressure};
        auto reply = http->send(r);
        ASSERT_TRUE(reply) << path << " in round " << round << ": " << reply.error().message();
        EXPECT_EQ(reply->status, 200) << path;
      }
    }
  }
};

TEST_F(StalledReadersTest, AtTheConnectionCapTheyMakeRoomButHandlersKeepTheirs) {
  constexpr int kHeld = 8;
  std::vector<std::future<int>> slow = postConfigs(kHeld);
  ASSERT_TRUE(waitUntilHeld(kHeld));

  const std::string pipelined = testing::pipelinedPings(port, 2000);
  std::vector<std::unique_ptr<testing::StalledReader>> stalled;
  for (int i = 0; i < 300; ++i) stalled.push_back(std::make_unique<testing::StalledReader>(port, pipelined));
  ASSERT_TRUE(testing::waitUntilRepliesBackUp(port, 240, 120s));
  expectStatusAndPingAnswered();
  release();
  for (auto& f : slow) EXPECT_EQ(f.get(), 200);
}

// Clients that pipeline requests to an endpoint whose handler waits, and never read, can hold
// only part of the connections in handlers: the window's status poll and ping still get in.
TEST_F(StalledReadersTest, AFloodOfWaitingRequestsLeavesRoomForStatusAndPing) {
  std::string pipelined;
  const std::string slow = rawRequest("POST", "/recovery/status", "Content-Type: application/json\r\n");
  for (int i = 0; i < 2000; ++i) pipelined += slow;
  std::vector<std::unique_ptr<testing::StalledReader>> stalled;
  for (int i = 0; i < 300; ++i) stalled.push_back(std::make_unique<testing::StalledReader>(port, pipelined));
  ASSERT_TRUE(waitUntilHeld(200));
  // Until nothing moves: the connections beside the waiting ones hold refusals their clients
  // never take.
  ASSERT_TRUE(testing::waitUntilRepliesBackUp(port, 0, 120s));
  expectStatusAndPingAnswered();
}

// At the cap, the client that holds the most makes room: of the connections waiting on their
// clients, the one with the most requests behind it, never a status poll whose request is
// still on its way (on a loaded machine the window's client may send it late).
class ConnectionCapChoiceTest : public testing::APIServerFixture {
 protected:
  void SetUp() override {
    ctx.timeouts.headerRead = 600s;  // the poll's connection waits for its request meanwhile
    start();
  }
};

TEST_F(ConnectionCapChoiceTest, TheConnectionWithTheMostRequestsMakesRoomNotAStatusPollOnItsWay) {
  RawConnection poll(port);
  std::vector<std::unique_ptr<RawConnection>> busy;
  for (std::size_t i = 0; i + 1 < kServiceAPIMaxConnections; ++i) {
    busy.push_back(std::make_unique<RawConnection>(port));
    const int requests = i == 7 ? 3 : 2;
    for (int r = 0; r < requests; ++r) {
      busy.back()->send(rawRequest("GET", "/ping"));
      ASSERT_TRUE(busy.back()->nextResponse()) << "connection " << i;
    }
  }
  RawConnection newcomer(port);
  newcomer.send(rawRequest("GET", "/ping"));
  auto admitted = newcomer.nextResponse();
  ASSERT_TRUE(admitted) << "the newcomer was closed unread";
  EXPECT_EQ(admitted->status, 200);

  poll.send(rawRequest("GET", "/status"));
  auto status = poll.nextResponse();
  ASSERT_TRUE(status) << "the status poll was closed to make room";
  EXPECT_EQ(status->status, 200);
  busy[7]->readToClose(5s);
  EXPECT_TRUE(busy[7]->closed()) << "the connection with the most requests was not the one to go";
}

// Every connection the server keeps is in a handler, its status polls included: nobody can
// make room, and still the window's poll gets in (beyond the cap, where nothing else is served).
class FullOfHandlersTest : public HeldHandlersTest {
 protected:
  void SetUp() override {
    holdStatusPolls = true;
    HeldHandlersTest::SetUp();
  }
  std::vector<std::future<int>> statusPolls(int count) {
    std::vector<std::future<int>> statuses;
    for (int i = 0; i < count; ++i) {
      statuses.push_back(std::async(std::launch::async, [this] {
        auto reply = platform::makeHTTPClient()->send({.url = base + "/status", .timeout = 300s});
        return reply ? reply->status : 0;
      }));
    }
    return statuses;
  }
};

TEST_F(FullOfHandlersTest, TheStatusPollStillGetsIn) {
  const int others = static_cast<int>(kServiceAPIMaxConnections) - 32;
  std::vector<std::future<int>> configs = postConfigs(others);
  std::vector<std::future<int>> polls = statusPolls(32);
  // Gone before the requests are waited for, so that a failed check does not wait for them.
  const std::shared_ptr<void> releaseOnExit(nullptr, [this](void*) { release(); });
  ASSERT_TRUE(waitUntilHeld(static_cast<int>(kServiceAPIMaxConnections))) << held << " held";
  for (int i = 0; i < 3; ++i) {
    platform::HTTPRequest ping{.url = base + "/ping", .timeout = testing::kStatusPollUnderPressure};
    auto reply = http->send(ping);
    ASSERT_TRUE(reply) << "ping " << i << ": " << reply.error().message();
    EXPECT_EQ(reply->status, 200);
  }
  RawConnection other(port);
  other.send(rawRequest("POST", "/config", "Content-Type: application/json\r\n", "{}"));
  auto busy = other.nextResponse();
  ASSERT_TRUE(busy) << "a request beyond the cap was closed unanswered";
  EXPECT_EQ(busy->status, 503);
  release();
  for (auto& f : configs) EXPECT_EQ(f.get(), 200);
  for (auto& f : polls) EXPECT_EQ(f.get(), 200);
}

// At the cap, the connection chosen to make room sends a whole request before its close comes.
// The accepting thread is held between the choice and the close while the test sends it.
class ConnectionCapRaceTest : public HeldHandlersTest {
 protected:
  void SetUp() override {
    ctx.timeouts.headerRead = 600s;  // the idle connections stay for the whole test
    seams.evictionChosen = [this](const std::string& peer) {
      std::unique_lock lock(holdMu);
      if (!chosen.empty()) return;  // only the first choice is held
      chosen = peer;
      holdCv.notify_all();
      holdCv.wait(lock, [&] { return raceDone; });
    };
    HeldHandlersTest::SetUp();
  }
  void TearDown() override {
    finishRace();
    HeldHandlersTest::TearDown();
  }
  void finishRace() {
    std::lock_guard lock(holdMu);
    raceDone = true;
    holdCv.notify_all();
  }
  std::string chosen;  // under holdMu
  bool raceDone = false;
};

TEST_F(ConnectionCapRaceTest, TheChosenConnectionGoesEvenIfItsRequestCameMeanwhile) {
  std::vector<std::unique_ptr<RawConnection>> idle;
  for (std::size_t i = 0; i < kServiceAPIMaxConnections; ++i) {
    idle.push_back(std::make_unique<RawConnection>(port));
    idle.back()->send(rawRequest("GET", "/ping"));
    ASSERT_TRUE(idle.back()->nextResponse()) << "connection " << i;
  }
  RawConnection newcomer(port);
  std::string peer;
  {
    std::unique_lock lock(holdMu);
    ASSERT_TRUE(holdCv.wait_for(lock, 20s, [&] { return !chosen.empty(); }));
    peer = chosen;
  }
  const auto victim = std::find_if(idle.begin(), idle.end(), [&](const auto& c) { return c->peerText() == peer; });
  ASSERT_NE(victim, idle.end()) << peer;
  (*victim)->send(rawRequest("POST", "/config", "Content-Type: application/json\r\n", "{}"));
  // Until the request has reached its handler or the connection has been closed.
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (!(*victim)->closed() && std::chrono::steady_clock::now() < deadline) {
    {
      std::lock_guard lock(holdMu);
      if (held > 0) break;
    }
    (*victim)->readUntil([](const std::string&) { return false; }, 20ms);
  }
  finishRace();

  RawConnection next(port);
  for (RawConnection* conn : {&newcomer, &next}) {
    conn->send(rawRequest("GET", "/ping"));
    auto r = conn->nextResponse();
    ASSERT_TRUE(r) << (conn == &next ? "the connection after the race" : "the newcomer") << " was closed unread";
    EXPECT_EQ(r->status, 200);
  }
  EXPECT_TRUE((*victim)->closed());
  std::lock_guard lock(holdMu);
  EXPECT_EQ(held, 0) << "the chosen connection's request ran and the connection stayed";
}

// A body takes its share of the server's budget from the start of its read until its handler
// is done; one that does not fit gets 503 unread.
class BodyBudgetTest : public testing::APIServerFixture {
 protected:
  static constexpr std::size_t kBudget = 64 << 10;
  void SetUp() override {
    ctx.bodyBudgetBytes = kBudget;
    // A holder's unfinished body keeps its share until the read deadline: out of the way here,
    // so a slow machine cannot hand the share back before the test has seen it held.
    ctx.timeouts.bodyRead = 600s;
    start();
  }
  std::string busyBody() const {
    return "{\"message\":\"" + std::string(kServiceAPIBusyMessage) + "\",\"ok\":false}\n";
  }
};

TEST_F(BodyBudgetTest, BodiesBeyondWhatIsLeftAreAnswered503UntilTheHoldersAreDone) {
  const std::string large(40 << 10, ' ');
  // One after the other, each gets the whole budget back.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(postJSON("/ping", large).status, 200);

  // A body announced and never finished holds its share.
  const std::string unfinished =
      rawRequest("POST", "/ping",
                 "Content-Type: application/json\r\nContent-Length: " + std::to_string(large.size()) + "\r\n") +
      "{";
  auto holder = std::make_unique<RawConnection>(port);
  holder->send(unfinished);
  struct Case {
    const char* what;
    std::string request;
    int status;
  };
  const Case cases[] = {
      {"a body beyond what is left",
       rawRequest("POST", "/ping", "Content-Type: application/json\r\nConnection: close\r\n", large), 503},
      {"a body without a length counts as its route's cap",
       rawRequest("POST", "/ping", "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n") +
           "2\r\n{}\r\n0\r\n\r\n",
       503},
      {"a small body fits beside it",
       rawRequest("POST", "/ping", "Content-Type: application/json\r\nConnection: close\r\n", "{}"), 200},
      {"a request without a body takes nothing", rawRequest("GET", "/status", "Connection: close\r\n"), 200},
  };
  // The holder's share is taken once its header has been read: poll until the first refusal.
  // A probe whose body is being read at that moment holds the share the holder needs, and then
  // the holder is the one refused: it is sent again.
  const auto deadline = std::chrono::steady_clock::now() + 20s;
  for (;;) {
    RawConnection probe(port);
    probe.send(cases[0].request);
    auto r = probe.nextResponse();
    ASSERT_TRUE(r);
    if (r->status == 503 || std::chrono::steady_clock::now() > deadline) break;
    if (!holder->readUntil([](const std::string& got) { return !got.empty(); }, 1ms).empty() || holder->closed()) {
      holder = std::make_unique<RawConnection>(port);
      holder->send(unfinished);
    }
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    RawConnection conn(port);
    conn.send(c.request);
    auto r = conn.nextResponse();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    if (c.status == 503) {
      EXPECT_EQ(r->body, busyBody());
      EXPECT_EQ(r->header("Retry-After").value_or(""), "1");
    }
  }

  // The holder goes away: its share comes back.
  holder.reset();
  int status = 0;
  for (const auto until = std::chrono::steady_clock::now() + 20s;
       status != 200 && std::chrono::steady_clock::now() < until;) {
    status = postJSON("/ping", large).status;
  }
  EXPECT_EQ(status, 200);
}

class APITimeoutTest : public testing::APIServerFixture {
 protected:
  void SetUp() override {
    ctx.timeouts.headerRead = 300ms;
    ctx.timeouts.bodyRead = 300ms;
    ctx.timeouts.write = 300ms;
    start();
  }
};

TEST_F(APITimeoutTest, ReplyNotTakenInTimeEndsTheConnection) {
  testing::StalledReader stalled(port, testing::pipelinedPings(port, 2000));
  EXPECT_TRUE(stalled.waitForReset(20s));
}

TEST_F(APITimeoutTest, HeaderNotCompletedInTimeClosesWithoutReply) {
  RawConnection conn(port);
  conn.send("GET /ping HTTP/1.1\r\nHost: 127.0.0.1:");
  EXPECT_EQ(conn.readToClose(), "");
  EXPECT_TRUE(conn.closed());
}

TEST_F(APITimeoutTest, BodyNotCompletedInTimeGets400) {
  testing::writeFile(serviceConfigPath(), "{\"gateway\":\"10.9.9.9\"}");
  const std::string before = testing::readFile(serviceConfigPath());
  RawConnection conn(port);
  conn.send(rawRequest("POST", "/config", "Content-Type: application/json\r\nContent-Length: 100\r\n") + "{\"gat");
  auto r = conn.nextResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, "{\"message\":\"request body not received in time\",\"ok\":false}\n");
  conn.readToClose();
  EXPECT_TRUE(conn.closed());
  EXPECT_EQ(testing::readFile(serviceConfigPath()), before);
}

TEST_F(APITimeoutTest, IdleKeepAliveConnectionIsClosedAfterTheHeaderTimeOut) {
  RawConnection conn(port);
  conn.send(rawRequest("GET", "/ping"));
  ASSERT_TRUE(conn.nextResponse());
  conn.readToClose();
  EXPECT_TRUE(conn.closed());
}

}  // namespace
}  // namespace vk
