// POST /dns/cache/flush over real HTTP: who is admitted, which bodies, and what each outcome
// answers with the five keys of its record.
#include <gtest/gtest.h>

#include <atomic>

#include "core/build_info.h"
#include "support/api_test_support.h"

namespace vk {
namespace {

using testing::RawConnection;

// Counts the calls that reach the service port, so that a test can tell a refusal that touched
// nothing from a request that did its work. The two counters are separate because a failed flush
// must raise the first and leave the second.
class DNSCacheFlushAPITest : public testing::APIServerFixture {
 protected:
  void SetUp() override {
    // The hook is set before start(), so the server never takes a request that would go uncounted.
    onPortCall = [this](const std::string& call) {
      if (call == "flush") ++flushes;
      if (call == "recheck") ++rechecks;
    };
    start();
  }
  std::atomic<int> flushes{0}, rechecks{0};
};

// Spells the reply out by hand instead of using the product's serializer, so key order, the empty
// build and the closing newline are compared byte for byte. One flag fills all three booleans, as
// in the handler: record(false, false, "invalid request") has three times false and "build":"".
std::string record(bool ok, bool build, const std::string& message) {
  const std::string flag = ok ? "true" : "false";
  return "{\"ok\":" + flag + ",\"windows_cache_cleared\":" + flag + ",\"domain_cache_recheck_scheduled\":" + flag +
         ",\"build\":\"" + (build ? std::string(buildLabel) : std::string()) + "\",\"message\":\"" + message + "\"}\n";
}

TEST_F(DNSCacheFlushAPITest, RequestTable) {
  struct Case {
    const char* name;
    const char* method;
    std::optional<std::string> contentType;
    std::optional<std::string> origin;
    std::string body;
    int status;
    std::string reply;
  };
  const std::string flushed = record(true, true, "DNS-кэш Windows очищен службой; сверка домен→IP запланирована");
  const std::string invalid = record(false, false, "invalid request");
  const std::string notJSONClient = record(false, false, "local JSON client required");
  // One brace, 1022 spaces and one brace make 1024 bytes, exactly the limit. The row with one more
  // space is still an empty object, so its 400 can come from the size alone.
  const std::string bigEmpty = "{" + std::string(1022, ' ') + "}";
  const Case cases[] = {
      {"empty object", "POST", "application/json", {}, "{}", 200, flushed},
      {"with white space and a charset", "POST", "application/json; charset=utf-8", {}, " \r\n{ \t}\n ", 200, flushed},
      {"1024 bytes", "POST", "application/json", {}, bigEmpty, 200, flushed},
      {"1025 bytes", "POST", "application/json", {}, bigEmpty + " ", 400, invalid},
      {"empty body", "POST", "application/json", {}, "", 400, invalid},
      {"two objects", "POST", "application/json", {}, "{}{}", 400, invalid},
      {"a member", "POST", "application/json", {}, "{\"confirm\":true}", 400, invalid},
      {"null", "POST", "application/json", {}, "null", 400, invalid},
      {"an array", "POST", "application/json", {}, "[]", 400, invalid},
      {"trailing text", "POST", "application/json", {}, "{} x", 400, invalid},
      {"unfinished", "POST", "application/json", {}, "{", 400, invalid},
      {"an Origin header", "POST", "application/json", "http://127.0.0.1:18754", "{}", 403, notJSONClient},
      {"plain text", "POST", "text/plain", {}, "{}", 403, notJSONClient},
      {"no content type", "POST", {}, {}, "{}", 403, notJSONClient},
      {"GET", "GET", {}, {}, "", 405, record(false, false, "method not allowed")},
      {"PUT", "PUT", "application/json", {}, "{}", 405, record(false, false, "method not allowed")},
  };
  // A running total: the counters are not reset between rows, so each refused row must leave both
  // where the last accepted one put them.
  int expectedFlushes = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    platform::HTTPHeaders headers;
    // An absent optional sends no header at all, which is a different request from one with an
    // empty value.
    if (c.contentType) headers.emplace_back("Content-Type", *c.contentType);
    if (c.origin) headers.emplace_back("Origin", *c.origin);
    const auto r = request(c.method, "/dns/cache/flush", c.body, headers);
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(r.body, c.reply);
    if (c.status == 200) ++expectedFlushes;
    EXPECT_EQ(flushes.load(), expectedFlushes);
    EXPECT_EQ(rechecks.load(), expectedFlushes);
  }
}

TEST_F(DNSCacheFlushAPITest, AFailedFlushSchedulesNoRecheck) {
  // The hook still counts a flush that fails, hence one flush and no recheck below. Unlike the
  // refusals, this reply carries the build label.
  service.flushResult = fail("не удалось очистить DNS-кэш Windows: exit status 1; проверьте права процесса очистки");
  const auto r = postJSON("/dns/cache/flush", "{}");
  EXPECT_EQ(r.status, 500);
  EXPECT_EQ(r.body, record(false, true,
                           "не удалось очистить DNS-кэш Windows: exit status 1; проверьте права процесса очистки"));
  EXPECT_EQ(flushes.load(), 1);
  EXPECT_EQ(rechecks.load(), 0);
}

// A body that never says its length is cut at the limit as well.
TEST_F(DNSCacheFlushAPITest, AChunkedBodyOverTheLimitIsInvalid) {
  RawConnection raw(port);
  // With its braces the body is 2002 bytes and would parse as an empty object, so only the limit
  // can make it invalid. The chunk's size line is hexadecimal: 2000 is sent as "7d0".
  const std::string chunk(2000, ' ');
  char size[16];
  std::snprintf(size, sizeof size, "%zx", chunk.size());
  raw.send(rawRequest("POST", "/dns/cache/flush", "Content-Type: application/json\r\nTransfer-Encoding: chunked\r\n") +
           "1\r\n{\r\n" + size + "\r\n" + chunk + "\r\n1\r\n}\r\n0\r\n\r\n");
  auto r = raw.nextResponse();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 400);
  EXPECT_EQ(r->body, record(false, false, "invalid request"));
  EXPECT_EQ(flushes.load(), 0);
}

}  // namespace
}  // namespace vk
