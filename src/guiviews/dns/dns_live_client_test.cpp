// The DNS live view's three requests against a loopback stand-in for the service: what each
// sends, what counts as success, the texts of each failure, and the events fetch's time-out.
#include "guiviews/dns/dns_live_client.h"

#include <gtest/gtest.h>

#include <optional>

#include "base/json.h"
#include "dnsproxy/dns_events_json.h"
#include "support/loopback_http_server.h"

namespace vk {
namespace {

using namespace std::chrono_literals;
using testing::LoopbackHTTPServer;
using testing::ServerReply;

// Builds the events reply key by key so the decoder is checked against literal JSON names; the
// events alone go through toJSON. The fixed revision 3 and 10 rules are the numbers
// EventsAfterTheLastSeenID looks for after decoding.
std::string eventsBody(bool ok, std::uint64_t nextID, const std::vector<DNSProxyEvent>& events,
                       const std::string& message = "dns proxy live events") {
  JSON body = JSON::object();
  body["ok"] = ok;
  body["build"] = "test";
  body["running"] = true;
  body["config_revision"] = 3;
  body["domain_rules"] = 10;
  body["next_id"] = nextID;
  JSON list = JSON::array();
  for (const DNSProxyEvent& e : events) list.push_back(toJSON(e));
  body["events"] = std::move(list);
  body["upstream_health"] = JSON::array();
  body["message"] = message;
  return dumpCompact(body);
}

// The full success path: one event goes out through toJSON, comes back through the decoder and
// must compare equal as a whole, the non-ASCII domain included.
TEST(DNSLiveClient, EventsAfterTheLastSeenID) {
  DNSProxyEvent e;
  e.ID = 18;
  e.At = "2025-03-07T10:00:00Z";
  e.Source = "query";
  e.Domain = "почта.рф";
  // The handler captures e by reference and reads it for every request, so e has to be declared
  // before the server and outlive it.
  LoopbackHTTPServer server(
      [&](const testing::ReceivedRequest&) { return ServerReply::json(200, eventsBody(true, 18, {e})); });
  auto http = platform::makeHTTPClient();
  const auto [ok, reply] = queryDNSProxyEvents(*http, 17, server.baseURL());
  EXPECT_TRUE(ok);
  EXPECT_EQ(reply.NextID, 18u);
  EXPECT_EQ(reply.ConfigRevision, 3u);
  EXPECT_EQ(reply.DomainRules, 10);
  ASSERT_EQ(reply.Events.size(), 1u);
  EXPECT_EQ(reply.Events[0], e);
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].method, "GET");
  EXPECT_EQ(server.requests()[0].target, "/dns-proxy/events?after=17&limit=400");

  // The largest 64-bit id has to reach the query unsigned and with every digit; a detour through a
  // signed type would print -1. The reply is the same as before and is ignored, and back() picks
  // this second request.
  queryDNSProxyEvents(*http, 18446744073709551615u, server.baseURL());
  EXPECT_EQ(server.requests().back().target, "/dns-proxy/events?after=18446744073709551615&limit=400");
}

// Success needs both a good status and "ok": true in the body. A reply that decodes keeps its
// next_id and message even when the call counts as failed, as with the 500 that still yields 4 and
// its own text.
TEST(DNSLiveClient, EventsFailures) {
  struct Case {
    const char* name;
    std::optional<ServerReply> reply;  // none: nobody listens
    bool ok;
    std::string message;  // empty: any error text
    std::uint64_t nextID = 0;
  };
  const Case cases[] = {
      {"nobody listens", std::nullopt, false, ""},
      {"an older service", ServerReply::json(404, R"({"ok":false,"message":"not found"})"), false,
       "служба не поддерживает живой журнал; обновите файл службы"},
      {"not JSON", ServerReply::text(200, "<html>"), false, ""},
      {"a wrong type", ServerReply::json(200, R"({"ok":true,"next_id":"7"})"), false, ""},
      {"another status that decodes", ServerReply::json(500, eventsBody(true, 4, {}, "занято")), false, "занято", 4},
      {"ok false", ServerReply::json(200, eventsBody(false, 5, {}, "")), false, "", 5},
      {"ok", ServerReply::json(200, eventsBody(true, 6, {})), true, "dns proxy live events", 6},
  };
  auto http = platform::makeHTTPClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared outside the call that fills it, so the server lives until the end of the iteration;
    // it stays empty when there is no reply to serve.
    std::optional<LoopbackHTTPServer> server;
    const std::string baseURL = testing::serveOrNobody(server, c.reply);
    const auto [ok, reply] = queryDNSProxyEvents(*http, 0, baseURL);
    EXPECT_EQ(ok, c.ok);
    EXPECT_EQ(reply.NextID, c.nextID);
    // An empty expected message has two meanings, and next_id tells them apart. With next_id 0
    // nothing was decoded, so some error text must be present; the "ok false" row has next_id 5,
    // so its empty message is compared exactly.
    if (c.message.empty() && !c.ok && c.nextID == 0) {
      EXPECT_FALSE(reply.Message.empty());
      EXPECT_TRUE(reply.Events.empty());
    } else {
      EXPECT_EQ(reply.Message, c.message);
    }
  }
}

// A server that hangs leaves the time-out as the way for the call to end, and the failure must
// still carry a text.
TEST(DNSLiveClient, EventsEndAtTheirTimeOut) {
  LoopbackHTTPServer server([](const testing::ReceivedRequest&) { return ServerReply::of(ServerReply::Kind::Hang); });
  auto http = platform::makeHTTPClient();
  // The steady clock is not moved by adjustments of the system time, which could otherwise break
  // both bounds.
  const auto start = std::chrono::steady_clock::now();
  const auto [ok, reply] = queryDNSProxyEvents(*http, 0, server.baseURL());
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(ok);
  EXPECT_FALSE(reply.Message.empty());
  // The lower bound shows that the call really waited instead of failing at once, with a tenth
  // allowed for timer tolerance; the upper bound leaves 10 s for a slow machine.
  EXPECT_GE(elapsed, kDNSProxyEventsTimeout * 9 / 10);
  EXPECT_LT(elapsed, kDNSProxyEventsTimeout + 10s);
}

// The status alone decides success here. Any 2xx row is a success, and a next_id that is absent,
// of the wrong type or inside a body that is not JSON becomes 0 instead of an error.
TEST(DNSLiveClient, Clear) {
  struct Case {
    const char* name;
    std::optional<ServerReply> reply;
    std::optional<std::uint64_t> nextID;  // none: failure
    std::string error;                    // the start of the failure's text
  };
  const Case cases[] = {
      {"cleared", ServerReply::json(200, R"({"message":"dns proxy live events cleared","next_id":42,"ok":true})"), 42,
       ""},
      {"another 2xx", ServerReply::json(204, ""), 0, ""},
      {"a reply without next_id", ServerReply::json(200, R"({"ok":true})"), 0, ""},
      {"a next_id that does not decode", ServerReply::json(200, R"({"next_id":"42"})"), 0, ""},
      {"not JSON", ServerReply::text(200, "cleared"), 0, ""},
      {"refused", ServerReply::json(403, R"({"ok":false})"), std::nullopt, "Не удалось очистить журнал: HTTP 403"},
      {"an older service", ServerReply::json(404, ""), std::nullopt, "Не удалось очистить журнал: HTTP 404"},
      {"nobody listens", std::nullopt, std::nullopt, "Не удалось очистить журнал: "},
  };
  auto http = platform::makeHTTPClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<LoopbackHTTPServer> server;
    const std::string baseURL = testing::serveOrNobody(server, c.reply);
    auto got = clearDNSProxyEvents(*http, baseURL);
    if (c.nextID) {
      // Stops the test before the dereference below, which needs a value.
      ASSERT_TRUE(got) << got.error().message();
      EXPECT_EQ(*got, *c.nextID);
    } else {
      ASSERT_FALSE(got);
      // The text after the prefix comes from the transport when nobody listens, so just the start
      // is compared. The size check then proves that something follows the prefix, which
      // starts_with alone would not show for that row.
      EXPECT_TRUE(got.error().message().starts_with(c.error)) << got.error().message();
      EXPECT_GT(got.error().message().size(), std::string("Не удалось очистить журнал: ").size());
    }
    // Without a server there is no request to inspect. The clear is a POST with a JSON content
    // type and an empty body; value_or turns an absent header into a failed comparison instead of
    // a bad access.
    if (server) {
      ASSERT_EQ(server->requests().size(), 1u);
      const testing::ReceivedRequest r = server->requests()[0];
      EXPECT_EQ(r.method, "POST");
      EXPECT_EQ(r.target, "/dns-proxy/events/clear");
      EXPECT_EQ(r.header("Content-Type").value_or(""), "application/json");
      EXPECT_EQ(r.body, "");
    }
  }
}

// Here a 400 or 502 whose body decodes still counts as answered, because the service explains
// itself in "error". A 404, an undecodable body and a failed connection are the unanswered
// outcomes, each with its own text.
TEST(DNSLiveClient, DomainTest) {
  DNSProxyTestResponse matched;
  matched.OK = true;
  matched.Domain = "пример.рф";
  matched.Matched = true;
  matched.MatchedRule = "рф";
  matched.MatchSource = "common";
  matched.Upstream = "10.8.0.1";
  matched.ConfigRevision = 7;
  matched.AnswerIPs = {"203.0.113.5"};
  // OK stays false, so the text is built from Error and the domain does not appear in it.
  DNSProxyTestResponse upstreamFailed;
  upstreamFailed.Domain = "пример.рф";
  upstreamFailed.Error = "upstream timeout";
  struct Case {
    const char* name;
    std::optional<ServerReply> reply;
    bool answered;
    std::string text;  // exact, or the start when it ends in ": "
  };
  const Case cases[] = {
      {"matched", ServerReply::json(200, dumpCompact(toJSON(matched))), true,
       "пример.рф — совпал по правилу рф (общий список), используется DNS для совпадений (10.8.0.1), A: "
       "203.0.113.5, rev 7"},
      {"the upstream failed (502)", ServerReply::json(502, dumpCompact(toJSON(upstreamFailed))), true,
       "Проверка не выполнена: upstream timeout"},
      {"no domain (400)", ServerReply::json(400, R"({"ok":false,"error":"domain is required"})"), true,
       "Проверка не выполнена: domain is required"},
      {"an older service", ServerReply::json(404, "404 page not found"), false,
       "Служба не поддерживает проверку домена — обновите файл службы"},
      {"not JSON", ServerReply::text(200, "<html>"), false, "Ошибка ответа службы: "},
      {"a wrong type", ServerReply::json(200, R"({"ok":"yes"})"), false, "Ошибка ответа службы: "},
      {"nobody listens", std::nullopt, false, "Ошибка проверки: "},
  };
  auto http = platform::makeHTTPClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<LoopbackHTTPServer> server;
    const std::string baseURL = testing::serveOrNobody(server, c.reply);
    const DNSDomainTestOutcome got = testDNSProxyDomain(*http, "пример.рф", baseURL);
    EXPECT_EQ(got.answered, c.answered);
    // A trailing ": " in the expected text marks a prefix whose remainder depends on the parser or
    // the transport; that remainder must not be empty. Other rows are compared exactly.
    if (c.text.ends_with(": ")) {
      EXPECT_TRUE(got.text.starts_with(c.text)) << got.text;
      EXPECT_GT(got.text.size(), c.text.size());
    } else {
      EXPECT_EQ(got.text, c.text);
    }
    if (server) {
      ASSERT_EQ(server->requests().size(), 1u);
      EXPECT_EQ(server->requests()[0].method, "GET");
      // The domain is percent-encoded byte by byte from UTF-8, so "п" (D0 BF) becomes %D0%BF,
      // while the dot is left as it is.
      EXPECT_EQ(server->requests()[0].target,
                "/dns-proxy/test?domain=%D0%BF%D1%80%D0%B8%D0%BC%D0%B5%D1%80.%D1%80%D1%84");
    }
  }
}

}  // namespace
}  // namespace vk
