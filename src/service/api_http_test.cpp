/*
 * Checks the request and reply helpers by calling them directly on values filled in by hand, with
 * no server or socket. The table-driven tests name the failing row through SCOPED_TRACE. The last
 * test walks the real route table and checks that its entries and the path lookup agree.
 */
#include "service/api_http.h"

#include <gtest/gtest.h>

#include <set>

namespace vk {
namespace {

TEST(APIHTTP, FirstQueryValue) {
  struct Case {
    const char* raw;
    const char* key;
    std::optional<std::string> value;
  };
  // nullopt and "" are different results: the first means that no usable pair has the key, the
  // second that the key came without a value.
  const Case cases[] = {
      {"", "a", std::nullopt},
      {"a=1", "a", "1"},
      {"a=1&a=2", "a", "1"},
      {"a", "a", ""},
      {"a=", "a", ""},
      {"b=1&a=x%20y+z", "a", "x y z"},
      {"a=%zz&a=2", "a", "2"},    // a bad escape drops its pair
      {"a=1;b=2&a=3", "a", "3"},  // so does a ";"
      {"a%3D=1", "a=", "1"},      // keys are unescaped too
      {"&&a=1&", "a", "1"},
      {"a=%4", "a", std::nullopt},
      {"A=1", "a", std::nullopt},  // keys compare exactly
      {"domain=a%26b%3Dc", "domain", "a&b=c"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.raw) + " / " + c.key);
    EXPECT_EQ(firstQueryValue(c.raw, c.key), c.value);
  }
}

TEST(APIHTTP, LocalhostOnlyByPeerText) {
  struct Case {
    const char* peer;
    bool admitted;
  };
  const Case cases[] = {
      {"127.0.0.1:50000", true}, {"[::1]:50000", true},           {"", false},           {"127.0.0.2:50000", false},
      {"127.0.0.10:5", false},   {"[::ffff:127.0.0.1]:5", false}, {"10.0.0.1:5", false}, {"127.0.0.1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.peer);
    APIRequest request;
    request.peer = c.peer;
    APIReply reply;
    EXPECT_EQ(localhostOnly(reply, request), c.admitted);
    if (!c.admitted) {
      EXPECT_EQ(reply.status, 403);
      // apiErrorReply lists "ok" first; "message" leads here because the keys are sorted.
      EXPECT_EQ(reply.body, "{\"message\":\"localhost only\",\"ok\":false}\n");
      EXPECT_EQ(reply.contentType, "application/json; charset=utf-8");
    } else {
      EXPECT_TRUE(reply.body.empty());
    }
  }
}

TEST(APIHTTP, WriteJSONEscapesAndEndsWithLineFeed) {
  APIReply reply;
  writeJSON(reply, 201, JSON{{"text", "<b>a&b</b> привет"}});
  EXPECT_EQ(reply.status, 201);
  EXPECT_EQ(reply.body, "{\"text\":\"\\u003cb\\u003ea\\u0026b\\u003c/b\\u003e привет\"}\n");
}

TEST(APIHTTP, AlphabeticalObjectSortsKeysOnly) {
  // Keys out of byte order, which must survive: the sorting reaches the outer object alone.
  const JSON nested = JSON::parse(R"({"z":1,"a":2})");
  const JSON object = alphabeticalObject({{"pong", true}, {"build", "x"}, {"ok", true}, {"status", nested}});
  EXPECT_EQ(object.dump(), R"({"build":"x","ok":true,"pong":true,"status":{"z":1,"a":2}})");
}

TEST(APIHTTP, RouteTableHasExactUniquePaths) {
  std::set<std::string_view> seen;
  for (const APIRoute& route : serviceAPIRoutes()) {
    SCOPED_TRACE(route.path);
    EXPECT_TRUE(route.path.starts_with("/"));
    EXPECT_FALSE(route.path.ends_with("/"));
    EXPECT_TRUE(seen.insert(route.path).second);
    EXPECT_NE(route.methods, 0u);
    EXPECT_NE(route.handler, nullptr);
    // Compares addresses, so the lookup must return the table's own entry, not a copy.
    EXPECT_EQ(findServiceAPIRoute(route.path), &route);
  }
  EXPECT_EQ(findServiceAPIRoute("/status/"), nullptr);
  // The lookup expects a path without its query; readAPIRequestHead cuts the target at "?"
  // beforehand.
  EXPECT_EQ(findServiceAPIRoute("/status?x"), nullptr);
}

}  // namespace
}  // namespace vk
